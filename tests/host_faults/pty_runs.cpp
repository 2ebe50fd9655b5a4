// Runs the Linux filler under a pseudo-terminal, the way a user's terminal runs it, many times.
//
//   pty_runs signals FILLER DIRECTORY RUNS SEED
//     Ends each run with a signal: a break signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) or any
//     other that ends a process (SIGUSR1, SIGSEGV, a real-time signal and the rest). It comes
//     during start-up (before the prompt, while the terminal's cursor report is still awaited),
//     at the prompt, right after the answer (while the file is opened and the block is built) or
//     at a random moment of the fill. A first run fills the drive to the end, to learn how long a
//     fill takes; the signals of the fill come within that time.
//   pty_runs terminal FILLER SMALL LARGE
//     The terminal's own cases: a cursor report that comes late, the answer typed before the
//     prompt (20 times), a stop by SIGSTOP while the shell takes the terminal, a terminal that
//     stops taking output during the fill (on LARGE, a file system big enough to keep filling),
//     and the standard descriptors closed.
//   pty_runs fills FILLER DIRECTORY COUNT
//     Fills the drive COUNT times in a row, every second fill over the file the one before left.
//
// DIRECTORY (SMALL, LARGE) is drive F:, a file system of its own. Every run must end with return
// code 0 (after a break signal; after any other signal: ended by that signal), the terminal's
// modes as they were, its cursor shown and its keypad back in the normal mode, and a fill file
// that is exactly one block of the generator repeated up to its length (whole blocks only,
// unless the drive filled up), checked byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <memory>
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

// The rows of an 80 by 25 terminal after the output, as far as the program's output needs:
// cursor addressing, carriage return, line feed (scrolling at the bottom), erasing to the end
// of the screen or row, UTF-8 characters; other control sequences change no cell.
std::vector<std::string> screenOf(const std::string& out)
{
    constexpr int rows = 25, columns = 80;
    std::vector<std::vector<std::string>> cells(rows, std::vector<std::string>(columns, " "));
    int row = 0, column = 0;
    for (size_t i = 0; i < out.size();) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
            size_t end = i + 2;
            while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
            if (end >= out.size()) break;
            const std::string body = out.substr(i + 2, end - i - 2);
            const char final = out[end];
            if (final == 'H') {
                const int r = atoi(body.c_str()), k = body.find(';') != std::string::npos ? atoi(body.c_str() + body.find(';') + 1) : 1;
                row = std::min(std::max(r, 1), rows) - 1;
                column = std::min(std::max(k, 1), columns) - 1;
            } else if (final == 'J' || final == 'K') {
                for (int r = row; r < (final == 'J' ? rows : row + 1); ++r)
                    for (int k = r == row ? column : 0; k < columns; ++k) cells[r][k] = " ";
            }
            i = end + 1;
        } else if (c == 0x1B) {  // ESC, its intermediate bytes and its final byte
            for (++i; i < out.size() && out[i] >= 0x20 && out[i] <= 0x2F; ++i) {}
            ++i;
        } else if (c == '\r') {
            column = 0;
            ++i;
        } else if (c == '\n') {
            if (++row == rows) {
                cells.erase(cells.begin());
                cells.emplace_back(columns, " ");
                row = rows - 1;
            }
            ++i;
        } else if (c < 0x20) {
            ++i;
        } else {
            size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            length = std::min(length, out.size() - i);
            if (column < columns) cells[row][column++] = out.substr(i, length);
            i += length;
        }
    }
    std::vector<std::string> text;
    for (const auto& line : cells) {
        std::string joined;
        for (const auto& cell : line) joined += cell;
        while (!joined.empty() && joined.back() == ' ') joined.pop_back();
        text.push_back(joined);
    }
    return text;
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
    long long started = 0;
    int answerAfterMs = 0;           // the terminal answers the cursor question this late
    std::string typedAfterAnswer;    // and these keys come this many microseconds after it
    int typedAfterAnswerUs = 0;
    bool closeStandardDescriptors = false;

    void start(const std::string& filler, const std::string& driveOption)
    {
        started = nowMs();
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
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);  // the crash signals leave no core file behind
            close(master);
            if (closeStandardDescriptors) {
                for (int fd = 0; fd <= 2 || fd == slave; ++fd) close(fd);
            } else {
                dup2(slave, 0);
                dup2(slave, 1);
                dup2(slave, 2);
                if (slave > 2) close(slave);
            }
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
            while ((n = read(master, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
            const size_t asked = output.find("\033[6n", answeredUpTo);
            if (asked != std::string::npos && nowMs() >= started + answerAfterMs) {
                type("\033[1;1R");
                answeredUpTo = asked + 4;
                if (!typedAfterAnswer.empty()) {
                    usleep(static_cast<useconds_t>(typedAfterAnswerUs));
                    type(typedAfterAnswer.c_str());
                    typedAfterAnswer.clear();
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
    // The program started and at its prompt; what went wrong otherwise.
    std::string startToPrompt(const std::string& filler, const std::string& driveOption)
    {
        start(filler, driveOption);
        return waitFor("флэшка:", 10000) ? std::string() : "the prompt never showed";
    }
    bool waitEnd(int ms)
    {
        const long long until = nowMs() + ms;
        while (!ended && nowMs() < until) pump(5);
        pump(0);
        return ended;
    }
    void type(const char* keys) { (void)!write(master, keys, strlen(keys)); }

    // "" when the program ended with 0 (or by the given signal) and gave the terminal back as
    // it found it.
    std::string endProblem(int endedBySignal = 0)
    {
        if (!ended) return "the program did not end";
        if (endedBySignal != 0) {
            if (!WIFSIGNALED(status) || WTERMSIG(status) != endedBySignal)
                return WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                           : "ended with return code " + std::to_string(WEXITSTATUS(status));
        } else {
            if (!WIFEXITED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
            if (WEXITSTATUS(status) != 0) return "return code " + std::to_string(WEXITSTATUS(status));
        }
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
        fprintf(stderr, "%s\n--- the terminal's screen ---\n", what.c_str());
        for (const std::string& row : screenOf(output)) fprintf(stderr, "|%s\n", row.c_str());
        fprintf(stderr, "---\n");
    }
};

// The break signals end the program through its normal end; the others end it as themselves.
struct Signal {
    int number;
    const char* name;
    bool isBreak;
};
const Signal signalList[] = {
    {SIGINT, "SIGINT", true},       {SIGTERM, "SIGTERM", true},   {SIGHUP, "SIGHUP", true},
    {SIGQUIT, "SIGQUIT", true},     {SIGUSR1, "SIGUSR1", false},  {SIGUSR2, "SIGUSR2", false},
    {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false}, {SIGXCPU, "SIGXCPU", false},
    {SIGPWR, "SIGPWR", false},      {SIGSYS, "SIGSYS", false},    {SIGSEGV, "SIGSEGV", false},
    {SIGABRT, "SIGABRT", false},    {SIGBUS, "SIGBUS", false},    {SIGILL, "SIGILL", false},
    {SIGTRAP, "SIGTRAP", false},    {SIGIO, "SIGIO", false},      {0, "SIGRTMIN", false},
};
constexpr int signalCount = sizeof signalList / sizeof signalList[0];
int numberOf(const Signal& s) { return s.number != 0 ? s.number : SIGRTMIN; }

constexpr int phases = 4;
const char* const phaseNames[phases] = {"during start-up", "at the prompt", "after the answer", "during the fill"};

int signals(const std::string& filler, const std::string& directory, int runs, unsigned seed)
{
    std::mt19937 random(seed);
    const std::string fillFile = directory + "/FILE1.RND";
    int failures = 0, fillMs = 0;
    int outcome[phases][3] = {};  // phase; no file, an empty file, blocks
    int fullDrives = 0;
    long long bytesChecked = 0;
    for (int run = -1; run < runs; ++run) {
        const bool calibrating = run < 0;
        const int phase = calibrating ? 3 : run % phases;
        const Signal& which = signalList[calibrating ? 0 : (run / phases) % signalCount];
        unlink(fillFile.c_str());

        Run r;
        std::string problem;
        if (phase == 0) {
            // At any moment of the first 400 ms, while the terminal may not have answered yet.
            r.answerAfterMs = static_cast<int>(random() % 400);
            r.start(filler, "F=" + directory);
            r.pump(static_cast<int>(random() % 400));
        } else {
            problem = r.startToPrompt(filler, "F=" + directory);
        }
        if (problem.empty() && phase > 0) {
            if (phase == 1) {
                r.pump(static_cast<int>(random() % 20));
            } else {
                r.type("F:\r");
                if (phase == 2) {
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
        const bool endedFirst = r.ended;
        if (!r.ended) kill(r.pid, numberOf(which));
        r.waitEnd(20000);
        // A signal that comes before the program has even set up its handlers ends it at once,
        // before it has touched the terminal.
        const bool beforeHandlers = phase == 0 && r.ended && WIFSIGNALED(r.status) && r.output.empty();
        // A fill that reached the end of the drive may have ended before the signal came.
        const bool fullFirst = r.ended && WIFEXITED(r.status) && r.shows("полон");
        if (problem.empty())
            problem = r.endProblem((which.isBreak || endedFirst || fullFirst) && !beforeHandlers ? 0 : numberOf(which));

        const bool full = r.shows("полон");
        struct stat st{};
        const bool exists = stat(fillFile.c_str(), &st) == 0;
        if (problem.empty() && calibrating && !full) problem = "the first run did not fill the drive";
        if (problem.empty() && phase <= 1 && exists) problem = "a file was made though no answer was given";
        if (problem.empty() && phase == 3 && !calibrating && (!exists || st.st_size < 512))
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
            r.report("run " + std::to_string(run) + ", " + which.name + " " + phaseNames[phase] + ": " + problem);
        }
        if (calibrating) {
            if (!problem.empty()) return 1;
            printf("a fill of the whole drive takes %d ms from the first figure on\n", fillMs);
        }
    }
    printf("%d runs, %d failed, %lld bytes of fill files checked, %d runs filled the drive first\n", runs, failures,
           bytesChecked, fullDrives);
    for (int phase = 0; phase < phases; ++phase)
        printf("  %-17s no file %d, an empty file %d, blocks %d\n", phaseNames[phase], outcome[phase][0],
               outcome[phase][1], outcome[phase][2]);
    return failures == 0 ? 0 : 1;
}

// The descriptors of the process that name the file.
bool holdsOpen(pid_t pid, const std::string& file)
{
    char real[PATH_MAX];
    if (realpath(file.c_str(), real) == nullptr) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        char target[PATH_MAX];
        const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == real) found = true;
    }
    closedir(dir);
    return found;
}

long long sizeOf(const std::string& file)
{
    struct stat st{};
    return stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

// The figure the terminal shows: the number on the row that ends in " Mb writed".
long long shownFigure(const Run& r)
{
    for (const std::string& row : screenOf(r.output)) {
        const size_t at = row.rfind(" Mb writed");
        if (at != std::string::npos && at + 10 == row.size()) return atoll(row.c_str());
    }
    return -1;
}

int terminalCases(const std::string& filler, const std::string& small, const std::string& large)
{
    int failures = 0;
    const auto check = [&](const char* name, Run& r, std::string problem) {
        if (problem.empty()) {
            printf("%-32s passed\n", name);
            return;
        }
        ++failures;
        r.report(std::string(name) + ": " + problem);
    };
    const auto fillThenBreak = [](Run& r) -> std::string {
        if (!r.waitFor("writed", 10000)) return r.shows("Неправильно") ? "the answer was refused" : "the fill never began";
        kill(r.pid, SIGTERM);
        r.waitEnd(20000);
        return r.endProblem();
    };
    const std::string smallFile = small + "/FILE1.RND", largeFile = large + "/FILE1.RND";

    {  // The terminal answers the cursor question after a second, when the program has gone on.
        unlink(smallFile.c_str());
        Run r;
        r.answerAfterMs = 1000;
        std::string problem = r.startToPrompt(filler, "F=" + small);
        if (problem.empty()) {
            r.pump(1200);  // the late report arrives while the prompt waits
            if (r.answeredUpTo == 0) problem = "the cursor question was never asked";
        }
        if (problem.empty()) {
            r.type("F:\r");
            problem = fillThenBreak(r);
        }
        if (problem.empty() && visibleText(r.output).find(";1R") != std::string::npos) problem = "the report was shown";
        check("a late cursor report", r, problem);
    }

    {  // The answer typed at once, before the prompt shows: at moments spread over start-up, and
       // right after the terminal has answered the cursor question, as the program takes over.
        std::string problem;
        Run* failed = nullptr;
        for (int i = 0; i < 20 && problem.empty(); ++i) {
            unlink(smallFile.c_str());
            auto r = std::make_unique<Run>();
            if (i % 2 == 0) {
                r->typedAfterAnswer = "F:\r";
                r->typedAfterAnswerUs = i * 50;
                r->start(filler, "F=" + small);
            } else {
                r->start(filler, "F=" + small);
                r->pump(i * 10);
                r->type("F:\r");
            }
            problem = fillThenBreak(*r);
            if (!problem.empty()) {
                problem = "try " + std::to_string(i + 1) + ": " + problem;
                failed = r.release();
            }
        }
        Run none;
        check("the answer typed ahead, 20 times", failed ? *failed : none, problem);
        delete failed;
    }

    {  // Stopped by SIGSTOP; meanwhile the shell takes the terminal with its own modes; continued.
        unlink(smallFile.c_str());
        Run r;
        std::string problem = r.startToPrompt(filler, "F=" + small);
        if (problem.empty()) {
            r.pump(100);
            kill(r.pid, SIGSTOP);
            int status = 0;
            waitpid(r.pid, &status, WUNTRACED);
            tcsetattr(r.slave, TCSANOW, &r.before);
            kill(r.pid, SIGCONT);
            r.pump(300);
            r.type("F:\r");
            problem = fillThenBreak(r);
        }
        check("stopped and continued", r, problem);
    }

    {  // The terminal takes no output for a while during the fill: the fill goes on, and a
       // termination signal is taken up at once; the screen catches up once it takes output.
        unlink(largeFile.c_str());
        Run r;
        std::string problem = r.startToPrompt(filler, "F=" + large);
        if (problem.empty()) {
            r.type("F:\r");
            if (!r.waitFor("writed", 10000)) problem = "the fill never began";
        }
        if (problem.empty()) {
            tcflow(r.slave, TCOOFF);
            const long long before = sizeOf(largeFile);
            long long until = nowMs() + 10000;
            while (nowMs() < until && sizeOf(largeFile) < before + (8 << 20) && !r.ended) {
                if (waitpid(r.pid, &r.status, WNOHANG) == r.pid) r.ended = true;
                usleep(1000);
            }
            if (sizeOf(largeFile) < before + (8 << 20)) problem = "the fill waited for the terminal";
            kill(r.pid, SIGTERM);
            until = nowMs() + 10000;
            while (problem.empty() && nowMs() < until && holdsOpen(r.pid, largeFile)) usleep(1000);
            if (problem.empty() && holdsOpen(r.pid, largeFile))
                problem = "the termination signal was not taken up while the terminal took no output";
            tcflow(r.slave, TCOON);
            r.waitEnd(20000);
            if (problem.empty()) problem = r.endProblem();
        }
        long long length = 0;
        if (problem.empty()) problem = checkFill(largeFile, true, &length);
        if (problem.empty() && shownFigure(r) != (length - 512) / 1048576)
            problem = "the screen was left showing " + std::to_string(shownFigure(r)) + " Mb, not " +
                      std::to_string((length - 512) / 1048576);
        unlink(largeFile.c_str());
        check("a terminal that takes no output", r, problem);
    }

    {  // Standard input, output and error closed: the terminal is the program's own.
        unlink(smallFile.c_str());
        Run r;
        r.closeStandardDescriptors = true;
        std::string problem = r.startToPrompt(filler, "F=" + small);
        if (problem.empty()) {
            r.type("F:\r");
            if (!r.waitEnd(60000)) problem = "the fill did not end";
        }
        if (problem.empty()) problem = r.endProblem();
        if (problem.empty() && !r.shows("полон")) problem = "the drive was not reported full";
        long long length = 0;
        if (problem.empty()) problem = checkFill(smallFile, false, &length);
        check("standard descriptors closed", r, problem);
    }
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
        std::string problem = r.startToPrompt(filler, "F=" + directory);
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
    if (mode == "terminal" && argc == 5) return terminalCases(argv[2], argv[3], argv[4]);
    if (mode == "fills" && argc == 5) return fills(argv[2], argv[3], atoi(argv[4]));
    fprintf(stderr,
            "usage: %s signals FILLER DIRECTORY RUNS SEED\n       %s terminal FILLER SMALL LARGE\n"
            "       %s fills FILLER DIRECTORY COUNT\n",
            argv[0], argv[0], argv[0]);
    return 2;
}
