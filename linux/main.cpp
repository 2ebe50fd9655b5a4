// filler on Linux: the command line, the drive table and the terminal, then the PC program.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "linux/check/check.h"
#include "linux/summary.h"
#include "platform/host/drives.h"
#include "platform/host/host.h"
#include "runtime/program.h"

extern char** environ;

namespace {

// FILLER_VERSION comes from the project's version in the build.
// The longest --answer: the keys wait in the host's queue of 256 until the prompt takes them.
constexpr size_t maxAnswer = 200;

const char version[] = "filler " FILLER_VERSION "\n";

const char usage[] =
    "Usage: filler [--drive LETTER=DIRECTORY]... [--allow-system-disk] [--answer TEXT]\n"
    "              [--exit-status] [--summary=FILE]\n"
    "       filler [--drive LETTER=DIRECTORY]... [--allow-system-disk] --check LETTER\n"
    "       filler --list-drives | --help | -h | --version\n"
    "\n"
    "Fills a drive with data until it can take no more: the program asks for a drive letter\n"
    "and writes one 512-byte pseudo-random block again and again into FILE1.RND in the root of\n"
    "that drive, showing the megabytes written. Its screen is shown in this terminal, from the\n"
    "cursor's row down, after the drive table; Ctrl+C (or Ctrl+Break) ends it, with every block\n"
    "written kept. When it ends, one line below the screen says how the fill went. The\n"
    "terminal's title shows the drive table at the prompt and the fill's progress.\n"
    "\n"
    "Options:\n"
    "  --drive L=DIR   DOS drive L: (a letter A to Z) is the directory DIR; may be given once\n"
    "                  per letter. The drives given are the only ones; without --drive,\n"
    "                  mounted removable media (USB, SD and MMC cards) under /media,\n"
    "                  /run/media and /mnt get the letters from D: on.\n"
    "  --allow-system-disk\n"
    "                  let a drive be a directory on the file system of / (the system disk)\n"
    "  --answer TEXT   type TEXT and Enter at the prompt, as if typed on the keyboard; with\n"
    "                  no terminal at all, the fill goes on without its screen\n"
    "  --exit-status   end with a return code that says how the fill ended (below), instead\n"
    "                  of 0 after every run as on DOS\n"
    "  --summary=FILE  append a record of the run to FILE when it ends: one line of JSON\n"
    "  --check L       read FILE1.RND of drive L: back from the medium and tell whether it\n"
    "                  is what the fill wrote\n"
    "  --list-drives   show the drive table with the free space, and end\n"
    "  -h, --help      show this text and the drive table, and end\n"
    "  --version       show the version, and end\n"
    "\n"
    "A letter fills only the file system its directory was on when the program started: if the\n"
    "directory is removed or replaced, or its medium unmounted or exchanged, the drive is not\n"
    "ready and nothing is written. A directory whose writes land on the file system of / (an\n"
    "overlay whose upper directory is there counts too) is refused at the start unless\n"
    "--allow-system-disk is given; the kernel's own file systems (/dev, /proc, /sys, cgroup\n"
    "and the like) are never drives.\n"
    "The environment settings 87 (Y: use the coprocessor, F: do not) and CGASNOWCHK reach\n"
    "the program.\n"
    "\n"
    "Exit status:\n"
    "  0    after every fill (a full drive, a refused answer, an error, Ctrl+C alike), and\n"
    "       after --help, --version and --list-drives\n"
    "  2    bad usage, or no terminal to show the screen on (without --answer)\n"
    "With --exit-status, a fill ends with:\n"
    "  0    the drive was filled to the end\n"
    "  1    the fill ended before the drive was full: a write failed, or a file size limit,\n"
    "       the FAT file system's largest file or a disk quota ended it\n"
    "  3    no drive was filled: the answer named no drive, or no drive of the table, or the\n"
    "       fill file was refused\n"
    "  128+N  a signal N ended the run (130 after Ctrl+C)\n"
    "--check ends with:\n"
    "  0    all that the fill wrote is as written\n"
    "  1    something differs, or the drive wraps its addresses\n"
    "  2    bad usage\n"
    "  3    the file or part of it cannot be read, or a fill is still writing it\n"
    "  128+N  a signal N stopped it (130 after Ctrl+C)\n";

[[noreturn]] void refuse(const std::string& message)
{
    fprintf(stderr, "filler: %s\nTry 'filler --help'.\n", message.c_str());
    exit(2);
}

void mapOption(const std::string& value, bool allowSystemDisk)
{
    const char letter = value.empty() ? 0 : value[0];
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!isLetter || value.size() < 3 || value[1] != '=')
        refuse("--drive needs a drive letter, '=' and a directory, as in --drive F=/media/stick (got '" +
               host::shownName(value) + "')");
    const std::string refusal = host::mapDirectory(letter, value.substr(2), allowSystemDisk);
    if (!refusal.empty()) refuse("--drive " + host::shownName(value) + ": " + refusal);
}

// The drive table on the terminal, above the rows the program's screen takes.
void showDriveTable()
{
    const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;  // the terminal's own open says what is wrong
    const std::string table = host::driveTable();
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
    if (!isLetter || value.size() > 2 || (value.size() == 2 && value[1] != ':'))
        refuse("--check needs a drive letter, as in --check F (got '" + host::shownName(value) + "')");
    return letter;
}

// Long options only, numbered above every character, so that no short option is taken
// for one of them.
enum Option {
    checkMode = 0x100, driveOption, helpOption, listOption, versionOption, allowOption, answerOption,
    exitStatusOption, summaryOption
};

const option options[] = {
    {"check", required_argument, nullptr, checkMode},
    {"drive", required_argument, nullptr, driveOption},
    {"allow-system-disk", no_argument, nullptr, allowOption},
    {"answer", required_argument, nullptr, answerOption},
    {"exit-status", no_argument, nullptr, exitStatusOption},
    {"summary", required_argument, nullptr, summaryOption},
    {"help", no_argument, nullptr, helpOption},
    {"list-drives", no_argument, nullptr, listOption},
    {"version", no_argument, nullptr, versionOption},
    {nullptr, 0, nullptr, 0},
};

// The long option of a number, as "--drive".
std::string longName(int number)
{
    for (const option* o = options; o->name != nullptr; ++o)
        if (o->val == number) return std::string("--") + o->name;
    return "";
}

// The long options whose names begin with the given text.
std::vector<std::string> longNamesStarting(const std::string& text)
{
    std::vector<std::string> names;
    for (const option* o = options; o->name != nullptr; ++o)
        if (std::string(o->name).rfind(text, 0) == 0) names.push_back(std::string("--") + o->name);
    return names;
}

// The option getopt stopped at, as it was given, without a value after '='.
std::string optionName(int argc, char** argv)
{
    const int at = optind - 1;
    std::string given = at > 0 && at < argc ? argv[at] : "";
    if (given.rfind("--", 0) == 0 && given.find('=') != std::string::npos) given.erase(given.find('='));
    return host::shownName(given);
}

// What getopt refused, in words.
[[noreturn]] void refuseOption(int argc, char** argv)
{
    if (optopt > 0 && optopt < 0x100) {  // a short option: -h is the only one
        const std::vector<std::string> like = longNamesStarting(std::string(1, static_cast<char>(optopt)));
        refuse("unknown option '-" + host::shownName(std::string(1, static_cast<char>(optopt))) + "'" +
               (like.size() == 1 ? " (the option is " + like[0] + ")" : ""));
    }
    if (optopt != 0) refuse(longName(optopt) + " takes no value");
    const std::string given = optionName(argc, argv);
    const std::vector<std::string> like = given.size() > 2 ? longNamesStarting(given.substr(2)) : std::vector<std::string>{};
    if (like.size() > 1) {
        std::string names;
        for (const std::string& name : like) names += (names.empty() ? "" : ", ") + name;
        refuse("option '" + given + "' is ambiguous: " + names);
    }
    refuse("unknown option '" + given + "'");
}

// What the value of an option that came without one should be.
std::string valueHint(int option)
{
    switch (option) {
    case driveOption: return ": a drive letter, '=' and a directory, as in --drive F=/media/stick";
    case checkMode: return ": a drive letter, as in --check F";
    case answerOption: return ": the text to type at the prompt, as in --answer F:";
    case summaryOption: return ": a file, as in --summary=fills.jsonl";
    default: return "";
    }
}

// The keys of --answer: its characters as the keyboard gives them, then Enter. A control
// character would be an editing key, not part of an answer, and is refused.
std::vector<host::Key> answerKeys(const char* text)
{
    std::vector<host::Key> keys;
    mbstate_t state{};
    const size_t length = strlen(text);
    for (size_t at = 0; at < length;) {
        wchar_t c = 0;
        const size_t n = mbrtowc(&c, text + at, length - at, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
            refuse("--answer holds a byte that is no character of the terminal's encoding: '" +
                   host::shownName(text) + "'");
        const host::Key key = c < 0x20 || c == 0x7F ? host::Key{0, 0} : host::keyFromCharacter(static_cast<uint32_t>(c));
        if (key.code == 0)
            refuse("--answer holds a character that cannot be typed at the prompt: '" + host::shownName(text) + "'");
        keys.push_back(key);
        at += n;
    }
    if (keys.size() > maxAnswer)
        refuse("--answer takes at most " + std::to_string(maxAnswer) + " characters");
    keys.push_back(host::keyFromCharacter('\r'));
    return keys;
}

// The file of --summary, opened for appending now, so that a mistake in it is told before the
// fill. A FIFO without a reader does not hold up the start.
// The drive whose fill file the path names (FILE1.RND in any case, in the root of a drive of the
// table), or 0: the record appended there would change the fill file.
char fillFileDrive(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat place{};
    if (strcasecmp(name.c_str(), "FILE1.RND") != 0 || stat(directory.c_str(), &place) != 0) return 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const host::Drive* drive = host::driveOf(letter);
        if (drive != nullptr && drive->device == place.st_dev && drive->inode == place.st_ino) return letter;
    }
    return 0;
}

// The file of --summary, opened for appending now, so that a mistake in it is told before the
// fill. A FIFO without a reader is refused rather than waited for. The fill file of a drive is refused,
// as the path names it and as it turns out to be once open (through a symbolic link).
void openSummaryFile(const char* path)
{
    const std::string shown = "--summary=" + host::shownName(path);
    if (const char letter = fillFileDrive(path))
        refuse(shown + ": that is the fill file of drive " + std::string(1, letter) + ":");
    // An existing file (a link followed to it), else a new one made by this name itself: a
    // symbolic link to no file is not followed to make one where it points.
    const int access = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(path, access);
    for (int tries = 0; fd < 0 && errno == ENOENT && tries < 3; ++tries) {
        fd = open(path, access | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            struct stat link{};
            if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode) && stat(path, &link) != 0)
                refuse(shown + ": a symbolic link to a file that does not exist");
            fd = open(path, access);  // made meanwhile by another program
        }
    }
    if (fd < 0 && errno == ENXIO) refuse(shown + ": a FIFO that no program reads");
    if (fd < 0) refuse(shown + ": " + strerrordesc_np(errno));
    char opened[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), opened, sizeof opened - 1);
    if (length > 0) {
        opened[length] = 0;
        if (const char letter = fillFileDrive(opened))
            refuse(shown + ": that is the fill file of drive " + std::string(1, letter) + ":");
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    host::summary::setRecordFile(fd);
}

}  // namespace

// The line below the program's screen, once the terminal is the shell's again: within the
// terminal's width (its last column left free), so that it takes one row.
void host::summary::tellHowItEnded()
{
    const int columns = terminal::columns();
    terminal::writeLine(line(columns > 1 ? static_cast<size_t>(columns - 1) : 0));
    copyToStandardError(line());
    writeRecord();
}

int main(int argc, char** argv)
{
    // A standard descriptor that is closed is opened on /dev/null, so that no directory or file
    // the program opens takes its number and nothing written there lands in a fill file.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened > 2) close(opened);
        }
    // The terminal's encoding comes from the locale; numbers and words stay the C locale's, so
    // that every message and the line below the screen have one form wherever the program runs.
    setlocale(LC_CTYPE, "");
    // Without a locale the terminal's encoding is unknown; today's terminals take UTF-8.
    if (strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) setlocale(LC_CTYPE, "C.UTF-8");

    bool help = false, list = false, allowSystemDisk = false, exitStatus = false, answerGiven = false;
    char check = 0;
    std::vector<std::string> driveOptions;
    std::vector<host::Key> answer;
    const char* summaryFile = nullptr;
    opterr = 0;  // the messages are the program's own, below
    for (;;) {
        const int choice = getopt_long(argc, argv, "+:h", options, nullptr);
        if (choice == -1) break;
        switch (choice) {
        case checkMode: check = checkOption(optarg); break;
        case driveOption: driveOptions.push_back(optarg); break;
        case allowOption: allowSystemDisk = true; break;
        case answerOption:
            answer = answerKeys(optarg);
            answerGiven = true;
            break;
        case exitStatusOption: exitStatus = true; break;
        case summaryOption: summaryFile = optarg; break;
        case 'h':
        case helpOption: help = true; break;
        case listOption: list = true; break;
        case versionOption: fputs(version, stdout); return 0;
        case ':': refuse(longName(optopt) + " needs a value" + valueHint(optopt));
        default: refuseOption(argc, argv);
        }
    }
    if (optind < argc) refuse("unexpected argument '" + host::shownName(argv[optind]) + "'");
    if (check != 0 && (answerGiven || summaryFile != nullptr))
        refuse(std::string(answerGiven ? "--answer" : "--summary") + " is for a fill, not for --check");
    // The drives the user named, and nothing else; only without any, the removable media.
    for (const std::string& value : driveOptions) mapOption(value, allowSystemDisk);
    if (driveOptions.empty()) host::mapRemovableMedia(allowSystemDisk);
    host::summary::chooseExitStatus(exitStatus);
    if (summaryFile != nullptr && !help && !list && check == 0) openSummaryFile(summaryFile);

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
    showDriveTable();

    host::installSignalHandlers();
    host::Display display{};
    std::string error;
    // With the answer given, a run with no terminal at all goes on without its screen.
    if (!host::terminal::open(display, error) && !(answerGiven && host::terminal::startWithout(display))) {
        fprintf(stderr, "filler: %s\n", error.c_str());
        return 2;
    }
    host::machineStart(display, environ);
    for (const host::Key& key : answer) host::queueKey(key);
    rt::startUp();
}
