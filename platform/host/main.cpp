// filler on Linux: the command line, the drive table and the terminal, then the PC program.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/check.h"
#include "platform/host/drives.h"
#include "platform/host/host.h"
#include "runtime/program.h"

// Apart from --version, options are only collected while the command line is parsed and are acted
// on afterwards, so --allow-system-disk also covers a --drive that stands before it. The given
// letters are then mapped, removable media after them, and the run becomes one of four things:
// help, drive list, read-back check or fill. Bad input leaves through refuse wherever it is found.
// A fill shows the table, then sets up signal handlers, terminal and PC memory in that order
// before rt::startUp takes over.
extern char** environ;

namespace {

// FILLER_VERSION comes from the project's version in the build.
const char version[] = "filler " FILLER_VERSION "\n";

const char usage[] =
    "Usage: filler [--drive LETTER=DIRECTORY]... [--allow-system-disk]\n"
    "       filler [--drive LETTER=DIRECTORY]... [--allow-system-disk] --check LETTER\n"
    "       filler --list-drives | --help | --version\n"
    "\n"
    "Fills a drive with data until it can take no more: the program asks for a drive letter\n"
    "and writes one 512-byte pseudo-random block again and again into file1.rnd in the root of\n"
    "that drive, showing the megabytes written. Its screen is shown in this terminal, from the\n"
    "cursor's row down, after the drive table; Ctrl+C (or Ctrl+Break) ends it, with every block\n"
    "written kept.\n"
    "\n"
    "Options:\n"
    "  --drive L=DIR   DOS drive L: (a letter A to Z) is the directory DIR; may be given once\n"
    "                  per letter. Mounted removable media (USB, SD and MMC cards) under\n"
    "                  /media, /run/media and /mnt get the free letters from D: on.\n"
    "  --check L       read FILE1.RND of drive L: back from the medium and tell whether it\n"
    "                  is what the fill wrote; exit status 0 yes, 1 it differs, 3 it cannot\n"
    "                  be read\n"
    "  --allow-system-disk\n"
    "                  let a drive be a directory on the file system of / (the system disk)\n"
    "  --list-drives   show the drive table with the free space, and end\n"
    "  --help          show this text and the drive table, and end\n"
    "  --version       show the version, and end\n"
    "\n"
    "A letter fills only the file system its directory was on when the program started: if the\n"
    "directory is removed or replaced, or its medium unmounted or exchanged, the drive is not\n"
    "ready and nothing is written. A directory on the file system of / is refused at the start\n"
    "unless --allow-system-disk is given.\n"
    "The environment settings 87 (Y: use the coprocessor, F: do not) and CGASNOWCHK reach\n"
    "the program.\n";

// Never returns, so callers use the value they tested without an else branch. Status 2 stays apart
// from the 0, 1 and 3 that the usage text gives to --check.
[[noreturn]] void refuse(const std::string& message)
{
    fprintf(stderr, "filler: %s\nTry 'filler --help'.\n", message.c_str());
    exit(2);
}

void mapOption(const std::string& value, bool allowSystemDisk)
{
    const char letter = value.empty() ? 0 : value[0];
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    // The size is tested before value[1] is read. "F=" has two characters and is refused for its
    // missing directory; "F=/mnt" passes and substr(2) yields "/mnt".
    if (!isLetter || value.size() < 3 || value[1] != '=')
        refuse("--drive needs a drive letter, '=' and a directory, as in --drive F=/media/stick (got '" +
               host::shownName(value) + "')");
    // An empty answer means the letter was mapped; otherwise it is the reason, shown after the
    // option.
    const std::string refusal = host::mapDirectory(letter, value.substr(2), allowSystemDisk);
    if (!refusal.empty()) refuse("--drive " + host::shownName(value) + ": " + refusal);
}

// The drive table on the terminal, above the rows the program's screen takes.
void showDriveTable()
{
    // The controlling terminal is opened by name, so the table appears there even when standard
    // output is redirected.
    const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;  // the terminal's own open says what is wrong
    const std::string table = host::driveTable();
    // write may take only part of the table: if 200 of 300 bytes go out, the next round sends the
    // last 100. An interrupted call is repeated; any other failure gives up on the table, and the
    // program goes on.
    for (size_t done = 0; done < table.size();) {
        const ssize_t n = write(tty, table.data() + done, table.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(tty);
}

// The drive of --check: a letter, with or without its colon.
char checkOption(const std::string& value)
{
    const char letter = value.empty() ? 0 : value[0];
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    // "F" and "F:" pass, "FX" and "F:\" do not. Only a letter is ever returned, which leaves 0
    // free to mean in main that no check was asked for.
    if (!isLetter || value.size() > 2 || (value.size() == 2 && value[1] != ':'))
        refuse("--check needs a drive letter, as in --check F (got '" + value + "')");
    return letter;
}

}  // namespace

int main(int argc, char** argv)
{
    // A standard descriptor that is closed is opened on /dev/null, so that no directory or file
    // the program opens takes its number and nothing written there lands in a fill file.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open takes the lowest free number, and the loop climbs from 0, so the new descriptor
            // fills the very gap just found.
            const int opened = open("/dev/null", O_RDWR);
            if (opened > 2) close(opened);
        }
    setlocale(LC_ALL, "");
    // Without a locale the terminal's encoding is unknown; today's terminals take UTF-8.
    if (strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) setlocale(LC_CTYPE, "C.UTF-8");

    // The values double as what getopt_long returns and what it leaves in optopt; helpOption must
    // stay 'h' so that -h and --help reach the same case.
    enum Option {
        checkMode = 'c', driveOption = 'd', helpOption = 'h', listOption = 'l', versionOption = 'V', allowOption = 's'
    };
    static const option options[] = {
        {"check", required_argument, nullptr, checkMode},
        {"drive", required_argument, nullptr, driveOption},
        {"allow-system-disk", no_argument, nullptr, allowOption},
        {"help", no_argument, nullptr, helpOption},
        {"list-drives", no_argument, nullptr, listOption},
        {"version", no_argument, nullptr, versionOption},
        {nullptr, 0, nullptr, 0},
    };
    bool help = false, list = false, allowSystemDisk = false;
    char check = 0;
    std::vector<std::string> driveOptions;
    opterr = 0;  // the messages are the program's own, below
    for (;;) {
        // getopt_long moves optind on, so the index is kept beforehand to quote the refused
        // argument.
        const int previous = optind;
        // The leading '+' stops parsing at the first argument that is not an option; whatever is
        // left there is refused after the loop.
        const int choice = getopt_long(argc, argv, "+h", options, nullptr);
        if (choice == -1) break;
        switch (choice) {
        case checkMode: check = checkOption(optarg); break;
        case driveOption: driveOptions.push_back(optarg); break;
        case allowOption: allowSystemDisk = true; break;
        case helpOption: help = true; break;
        case listOption: list = true; break;
        case versionOption: fputs(version, stdout); return 0;
        default: {
            const std::string given = previous < argc ? argv[previous] : "";
            // For an option that lacks its argument, optopt holds that option's value from the
            // table, which picks the fitting message.
            if (optopt == driveOption) refuse("--drive needs LETTER=DIRECTORY");
            if (optopt == checkMode) refuse("--check needs a drive letter");
            refuse("unknown option '" + given + "'");
        }
        }
    }
    if (optind < argc) refuse("unexpected argument '" + std::string(argv[optind]) + "'");
    for (const std::string& value : driveOptions) mapOption(value, allowSystemDisk);
    // Runs after the --drive mappings, so media get only letters still free.
    host::mapRemovableMedia(allowSystemDisk);

    // Help wins over the list, and the list over a check. Mapping has already run, so a bad
    // --drive is refused even with --help.
    if (help) {
        fputs(usage, stdout);
        fputs("\nDrives:\n", stdout);
        fputs(host::driveTable().c_str(), stdout);
        return 0;
    }
    if (list) {
        fputs(host::driveTable().c_str(), stdout);
        return 0;
    }
    if (check != 0) return host::check::checkDrive(check);
    // Has to precede opening the terminal, as the program's screen starts at the cursor's row,
    // below the table.
    showDriveTable();

    // Must come before machineStart, whose 33 ms timer raises SIGALRM; that signal ends a process
    // that does not handle it.
    host::installSignalHandlers();
    host::Display display{};
    std::string error;
    if (!host::terminal::open(display, error)) {
        fprintf(stderr, "filler: %s\n", error.c_str());
        return 2;
    }
    // Uses the columns, video mode and start row found in display, so the terminal must have
    // opened successfully.
    host::machineStart(display, environ);
    rt::startUp();
}
