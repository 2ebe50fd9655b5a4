// Runs the Linux filler under a pseudo-terminal, the way a user's terminal runs it, many times.
//
//   pty_runs signals FILLER DIRECTORY RUNS SEED
//     Ends each run with SIGINT, SIGTERM or SIGHUP: at the prompt, right after the answer (while
//     the file is opened and the block is built) or at a random moment of the fill. A first run
//     fills the drive to the end, to learn how long a fill takes; the signals of the fill come
//     within that time.
//   pty_runs fills FILLER DIRECTORY COUNT
//     Fills the drive COUNT times in a row, every second fill over the file the one before left.
//
// DIRECTORY is drive F:, a file system of its own. Every run must end with return code 0, the
// terminal's modes as they were, its cursor shown and its keypad back in the normal mode, and a
// fill file that is exactly one block of the generator repeated up to its length (whole blocks
// only, unless the drive filled up), checked byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/block.h"

namespace {

long long nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// What the terminal has shown, with the control sequences taken out. Blanks the terminal was
// told to skip over are missing, so the texts looked for have none.
std::string visibleText(const std::string& out)
{
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\033') {
            text += out[i];
        } else if (i + 1 < out.size() && out[i + 1] == '[') {
            for (i += 2; i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E); ++i) {}
        } else {
            ++i;
        }
    }
    return text;
}

using support::draw;
using support::seedOf;

// True when the 512 bytes are the block of some tick count of the day.
bool isGeneratorBlock(const uint8_t* bytes)
{
    for (uint32_t ticks = 0; ticks <= 1573040; ++ticks) {
        uint32_t state = seedOf(ticks);
        int i = 0;
        while (i < 512 && draw(state) == bytes[i]) ++i;
        if (i == 512) return true;
    }
    return false;
}

// "" when the file is one generator block repeated up to its length; *length gets its size.
std::string checkFill(const std::string& path, bool wholeBlocks, long long* length)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "the fill file cannot be read";
    std::vector<uint8_t> block(512), chunk(1 << 20);
    long long at = 0;
    std::string problem;
    size_t n;
    while (problem.empty() && (n = fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        size_t i = 0;
        if (at == 0) {
            if (n < 512) {
                problem = "the file holds less than a block";
                break;
            }
            memcpy(block.data(), chunk.data(), 512);
            if (!isGeneratorBlock(block.data())) problem = "the first block is not the generator's";
            i = 512;
        }
        for (; i < n && problem.empty(); ++i)
            if (chunk[i] != block[(static_cast<size_t>(at) + i) % 512])
                problem = "byte " + std::to_string(at + static_cast<long long>(i)) + " is not the block's";
        at += static_cast<long long>(n);
    }
    fclose(f);
    if (problem.empty() && wholeBlocks && at % 512 != 0) problem = "the file ends inside a block: " + std::to_string(at);
    *length = at;
    return problem;
}

// One run of filler on its own pseudo-terminal.
struct Run {
    pid_t pid = -1;
    int master = -1, slave = -1;
    termios before{};
    std::string output;
    size_t answeredUpTo = 0;
    bool ended = false;
    int status = -1;

    void start(const std::string& filler, const std::string& driveOption)
    {
        winsize size{25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            perror("openpty");
            exit(2);
        }
        tcgetattr(slave, &before);
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            if (slave > 2) close(slave);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            execl(filler.c_str(), filler.c_str(), "--drive", driveOption.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Run()
    {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Reads what the program writes for this long, answers its question for the cursor's
    // position, and notices its end.
    void pump(int ms)
    {
        const long long until = nowMs() + ms;
        do {
            pollfd p{master, POLLIN, 0};
            poll(&p, 1, 1);
            char buffer[4096];
            ssize_t n;
            while ((n = read(master, buffer, sizeof buffer)) > 0) {
                output.append(buffer, static_cast<size_t>(n));
                const size_t asked = output.find("\033[6n", answeredUpTo);
                if (asked != std::string::npos) {
                    type("\033[1;1R");
                    answeredUpTo = asked + 4;
                }
            }
            if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        } while (nowMs() < until);
    }
    bool shows(const char* text) const { return visibleText(output).find(text) != std::string::npos; }
    bool waitFor(const char* text, int ms)
    {
        const long long until = nowMs() + ms;
        while (nowMs() < until && !ended && !shows(text)) pump(1);
        return shows(text);
    }
    bool waitEnd(int ms)
    {
        const long long until = nowMs() + ms;
        while (!ended && nowMs() < until) pump(5);
        pump(0);
        return ended;
    }
    void type(const char* keys) { (void)!write(master, keys, strlen(keys)); }

    // "" when the program ended with 0 and gave the terminal back as it found it.
    std::string endProblem()
    {
        if (!ended) return "the program did not end";
        if (!WIFEXITED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
        if (WEXITSTATUS(status) != 0) return "return code " + std::to_string(WEXITSTATUS(status));
        termios after{};
        tcgetattr(slave, &after);
        if (before.c_iflag != after.c_iflag || before.c_oflag != after.c_oflag || before.c_cflag != after.c_cflag ||
            before.c_lflag != after.c_lflag || memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) != 0)
            return "the terminal's modes were not given back";
        if (lastIsSetting("\033[?25l", "\033[?25h")) return "the cursor was left hidden";
        if (lastIsSetting("\033[?1h", "\033[?1l")) return "the keypad was left in its application mode";
        return "";
    }
    bool lastIsSetting(const char* set, const char* reset) const
    {
        const size_t s = output.rfind(set), r = output.rfind(reset);
        return s != std::string::npos && (r == std::string::npos || r < s);
    }
    void report(const std::string& what) const
    {
        fprintf(stderr, "%s\n--- what the terminal showed, control sequences taken out ---\n%s\n---\n", what.c_str(),
                visibleText(output).c_str());
    }
};

const int signalNumbers[] = {SIGINT, SIGTERM, SIGHUP};
const char* const signalNames[] = {"SIGINT", "SIGTERM", "SIGHUP"};
const char* const phaseNames[] = {"at the prompt", "after the answer", "during the fill"};

int signals(const std::string& filler, const std::string& directory, int runs, unsigned seed)
{
    std::mt19937 random(seed);
    const std::string fillFile = directory + "/FILE1.RND";
    int failures = 0, fillMs = 0;
    int outcome[3][3] = {};  // phase; no file, an empty file, blocks
    int fullDrives = 0;
    long long bytesChecked = 0;
    for (int run = -1; run < runs; ++run) {
        const bool calibrating = run < 0;
        const int phase = calibrating ? 2 : run % 3;
        const int which = calibrating ? 0 : (run / 3) % 3;
        unlink(fillFile.c_str());

        Run r;
        r.start(filler, "F=" + directory);
        std::string problem;
        if (!r.waitFor("флэшка:", 10000)) problem = "the prompt never showed";
        if (problem.empty()) {
            if (phase == 0) {
                r.pump(static_cast<int>(random() % 20));
            } else {
                r.type("F:\r");
                if (phase == 1) {
                    const timespec pause{0, static_cast<long>(random() % 500) * 1000};
                    nanosleep(&pause, nullptr);
                } else if (!r.waitFor("writed", 10000)) {
                    problem = "the fill never showed its figure";
                } else if (calibrating) {
                    const long long start = nowMs();
                    r.waitEnd(60000);
                    fillMs = static_cast<int>(nowMs() - start);
                } else {
                    r.pump(static_cast<int>(random() % static_cast<unsigned>(fillMs * 9 / 10 + 1)));
                }
            }
        }
        if (!r.ended) kill(r.pid, signalNumbers[which]);
        r.waitEnd(20000);
        if (problem.empty()) problem = r.endProblem();

        const bool full = r.shows("полон");
        struct stat st{};
        const bool exists = stat(fillFile.c_str(), &st) == 0;
        if (problem.empty() && calibrating && !full) problem = "the first run did not fill the drive";
        if (problem.empty() && phase == 0 && exists) problem = "a file was made though no answer was given";
        if (problem.empty() && phase == 2 && !calibrating && (!exists || st.st_size < 512))
            problem = "the fill showed a figure, yet the file holds no block";
        if (problem.empty() && exists && st.st_size > 0) {
            long long length = 0;
            problem = checkFill(fillFile, !full, &length);
            bytesChecked += length;
        }
        if (!calibrating) {
            ++outcome[phase][!exists ? 0 : st.st_size == 0 ? 1 : 2];
            fullDrives += full;
        }
        if (!problem.empty()) {
            ++failures;
            r.report("run " + std::to_string(run) + ", " + signalNames[which] + " " + phaseNames[phase] + ": " + problem);
        }
        if (calibrating) {
            if (!problem.empty()) return 1;
            printf("a fill of the whole drive takes %d ms from the first figure on\n", fillMs);
        }
    }
    printf("%d runs, %d failed, %lld bytes of fill files checked, %d runs filled the drive first\n", runs, failures,
           bytesChecked, fullDrives);
    for (int phase = 0; phase < 3; ++phase)
        printf("  %-17s no file %d, an empty file %d, blocks %d\n", phaseNames[phase], outcome[phase][0],
               outcome[phase][1], outcome[phase][2]);
    return failures == 0 ? 0 : 1;
}

int fills(const std::string& filler, const std::string& directory, int count)
{
    const std::string fillFile = directory + "/FILE1.RND";
    unlink(fillFile.c_str());
    long long previous = -1;
    for (int fill = 1; fill <= count; ++fill) {
        const bool over = fill % 2 == 0;  // over the file the fill before left
        if (!over) unlink(fillFile.c_str());
        const long long started = nowMs();
        Run r;
        r.start(filler, "F=" + directory);
        std::string problem;
        if (!r.waitFor("флэшка:", 10000)) problem = "the prompt never showed";
        if (problem.empty()) r.type("F:\r");
        if (problem.empty() && !r.waitEnd(30 * 60 * 1000)) problem = "the fill did not end";
        if (problem.empty()) problem = r.endProblem();
        if (problem.empty() && !r.shows("полон")) problem = "the drive was not reported full";
        long long length = 0;
        if (problem.empty()) problem = checkFill(fillFile, false, &length);
        if (problem.empty() && over && length != previous)
            problem = "the fill over the old file ended at " + std::to_string(length) + ", not at " + std::to_string(previous);
        if (!problem.empty()) {
            r.report("fill " + std::to_string(fill) + ": " + problem);
            return 1;
        }
        printf("fill %d%s: %lld bytes, checked byte for byte, %lld ms\n", fill, over ? " (over the old file)" : "",
               length, nowMs() - started);
        previous = length;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "signals" && argc == 6) return signals(argv[2], argv[3], atoi(argv[4]), static_cast<unsigned>(atoi(argv[5])));
    if (mode == "fills" && argc == 5) return fills(argv[2], argv[3], atoi(argv[4]));
    fprintf(stderr, "usage: %s signals FILLER DIRECTORY RUNS SEED\n       %s fills FILLER DIRECTORY COUNT\n", argv[0],
            argv[0]);
    return 2;
}
