// filler on Linux: the command line, the drive table and the terminal, then the PC program.
#include <getopt.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "platform/host/check.h"
#include "platform/host/drives.h"
#include "platform/host/host.h"
#include "runtime/program.h"

extern char** environ;

namespace {

// FILLER_VERSION comes from the project's version in the build.
const char version[] = "filler " FILLER_VERSION "\n";

const char usage[] =
    "Usage: filler [--drive LETTER=DIRECTORY]...\n"
    "       filler [--drive LETTER=DIRECTORY]... --check LETTER\n"
    "       filler --list-drives | --help | --version\n"
    "\n"
    "Fills a drive with data until it can take no more: the program asks for a drive letter\n"
    "and writes one 512-byte pseudo-random block again and again into file1.rnd in the root of\n"
    "that drive, showing the megabytes written. Its screen is shown in this terminal, from the\n"
    "cursor's row down; Ctrl+C (or Ctrl+Break) ends it, with every block written kept.\n"
    "\n"
    "Options:\n"
    "  --drive L=DIR   DOS drive L: (a letter A to Z) is the directory DIR; may be given more\n"
    "                  than once. Mounted removable media under /media, /run/media and /mnt\n"
    "                  get the free letters from D: on.\n"
    "  --check L       read FILE1.RND of drive L: back from the medium and tell whether it\n"
    "                  is what the fill wrote; exit status 0 yes, 1 it differs, 3 it cannot\n"
    "                  be read\n"
    "  --list-drives   show the drive table with the free space, and end\n"
    "  --help          show this text and the drive table, and end\n"
    "  --version       show the version, and end\n"
    "\n"
    "A drive found on removable media is not ready while its directory lies on the file\n"
    "system of / (nothing mounted there); a directory named with --drive is used as it is.\n"
    "The environment settings 87 (Y: use the coprocessor, F: do not) and CGASNOWCHK reach\n"
    "the program.\n";

[[noreturn]] void refuse(const std::string& message)
{
    fprintf(stderr, "filler: %s\nTry 'filler --help'.\n", message.c_str());
    exit(2);
}

void mapOption(const std::string& value)
{
    const char letter = value.empty() ? 0 : value[0];
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!isLetter || value.size() < 3 || value[1] != '=')
        refuse("--drive needs a drive letter, '=' and a directory, as in --drive F=/media/stick (got '" + value + "')");
    const std::string directory = value.substr(2);
    char resolved[PATH_MAX];
    struct stat status{};
    if (realpath(directory.c_str(), resolved) == nullptr || stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode))
        refuse("--drive " + value + ": '" + directory + "' is not a directory");
    host::mapDrive(letter, resolved, true, "--drive");
}

// The drive of --check: a letter, with or without its colon.
char checkOption(const std::string& value)
{
    const char letter = value.empty() ? 0 : value[0];
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!isLetter || value.size() > 2 || (value.size() == 2 && value[1] != ':'))
        refuse("--check needs a drive letter, as in --check F (got '" + value + "')");
    return letter;
}

}  // namespace

int main(int argc, char** argv)
{
    setlocale(LC_ALL, "");
    // Without a locale the terminal's encoding is unknown; today's terminals take UTF-8.
    if (strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) setlocale(LC_CTYPE, "C.UTF-8");

    enum Option { checkMode = 'c', driveOption = 'd', helpOption = 'h', listOption = 'l', versionOption = 'V' };
    static const option options[] = {
        {"check", required_argument, nullptr, checkMode},
        {"drive", required_argument, nullptr, driveOption},
        {"help", no_argument, nullptr, helpOption},
        {"list-drives", no_argument, nullptr, listOption},
        {"version", no_argument, nullptr, versionOption},
        {nullptr, 0, nullptr, 0},
    };
    bool help = false, list = false;
    char check = 0;
    opterr = 0;  // the messages are the program's own, below
    for (;;) {
        const int previous = optind;
        const int choice = getopt_long(argc, argv, "+h", options, nullptr);
        if (choice == -1) break;
        switch (choice) {
        case checkMode: check = checkOption(optarg); break;
        case driveOption: mapOption(optarg); break;
        case helpOption: help = true; break;
        case listOption: list = true; break;
        case versionOption: fputs(version, stdout); return 0;
        default: {
            const std::string given = previous < argc ? argv[previous] : "";
            if (optopt == driveOption) refuse("--drive needs LETTER=DIRECTORY");
            if (optopt == checkMode) refuse("--check needs a drive letter");
            refuse("unknown option '" + given + "'");
        }
        }
    }
    if (optind < argc) refuse("unexpected argument '" + std::string(argv[optind]) + "'");
    host::mapRemovableMedia();

    if (help) {
        fputs(usage, stdout);
        fputs("\nDrives:\n", stdout);
        host::printDriveTable(stdout);
        return 0;
    }
    if (list) {
        host::printDriveTable(stdout);
        return 0;
    }
    if (check != 0) return host::check::checkDrive(check);

    host::installSignalHandlers();
    host::Display display{};
    std::string error;
    if (!host::terminal::open(display, error)) {
        fprintf(stderr, "filler: %s\n", error.c_str());
        return 2;
    }
    host::machineStart(display, environ);
    rt::startUp();
}
