// filler on Linux: the command line, the drive table and the terminal, then the PC program.
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "platform/host/drives.h"
#include "platform/host/host.h"
#include "runtime/program.h"

extern char** environ;

namespace {

const char version[] = "filler 1.0\n";

const char usage[] =
    "Usage: filler [--drive LETTER=DIRECTORY]...\n"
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

}  // namespace

int main(int argc, char** argv)
{
    setlocale(LC_ALL, "");
    // Without a locale the terminal's encoding is unknown; today's terminals take UTF-8.
    if (strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) setlocale(LC_CTYPE, "C.UTF-8");

    bool help = false, list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            fputs(version, stdout);
            return 0;
        } else if (argument == "--list-drives") {
            list = true;
        } else if (argument == "--drive") {
            if (i + 1 >= argc) refuse("--drive needs LETTER=DIRECTORY");
            mapOption(argv[++i]);
        } else if (argument.rfind("--drive=", 0) == 0) {
            mapOption(argument.substr(8));
        } else if (argument.rfind("-", 0) == 0) {
            refuse("unknown option '" + argument + "'");
        } else {
            refuse("unexpected argument '" + argument + "'");
        }
    }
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
