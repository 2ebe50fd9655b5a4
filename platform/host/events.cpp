// Outside events on the Linux PC, and the BIOS keyboard service over them.
//
// A key typed, the interrupt key or a termination signal, a resized window, the refresh clock:
// the signal handlers only record them. The main thread takes them up at the next call the core
// makes into the platform and delivers keys and the break request through the keyboard vector
// (INT 9) of the model, so that the core's handler and then the previous handler in the chain
// see them, down to the BIOS's own handler that puts the key code into the keyboard buffer.
#include <errno.h>
#include <time.h>

#include <deque>

#include "platform/host/account.h"
#include "platform/host/host.h"
#include "platform/model/model.h"
#include "platform/numbers.h"
#include "platform/pc.h"

namespace host {

volatile sig_atomic_t anyEvent = 0;

namespace {

volatile sig_atomic_t breakSignal = 0, resumeSignal = 0, continueSignal = 0, resizeSignal = 0, refreshSignal = 0;
volatile sig_atomic_t foregroundLost = 0;  // a terminal call was refused to a background process
volatile sig_atomic_t endSignalled = 0;  // stays set: a termination is never forgotten
bool ignoredAtStart[NSIG];               // as by nohup: these stay ignored

// When the refresh clock last ticked, which tells how long a stop by SIGSTOP, which no handler
// sees, lasted.
volatile int64_t lastTick = 0;
volatile sig_atomic_t inOwnStop = 0;
constexpr int64_t tickNs = 33'000'000;

int64_t monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool servicing = false;
bool breakPending = false;
bool breakDelivered = false;
timespec lastEmptyKeyWait{};  // when the key wait last found nothing

// Keys the terminal delivered that wait for room in the BIOS keyboard buffer, in the order
// typed, however many a paste brings; the terminal is read no further while this many wait.
constexpr size_t keyQueueHeld = 4096;
std::deque<Key> keyQueue;

// A key pressed and released, with its shift keys held meanwhile.
void pressKey(Key key, uint8_t scan)
{
    uint8_t& shift = machine.bdaByte(pc::bda::shiftState);
    const uint8_t saved = shift;
    shift = static_cast<uint8_t>((saved & 0xF0) | key.shift);
    machine.pressKey(scan, true, key.code);
    shift = saved;
}

bool coreTakesKeyboard()
{
    return machine.vector(pc::vector::keyboard) == pc::handlerEntry(pc::vector::keyboard);
}

// Delivers what waits, while the program lets interrupts in: the break request as Ctrl+Break
// once the program's keyboard handler is there to see it, then the typed keys while the BIOS
// buffer has room.
void deliverPending()
{
    if (!machine.interruptsEnabled) return;
    if (breakPending && coreTakesKeyboard()) {
        breakPending = false;
        breakDelivered = true;
        pressKey(Key{0, ctrlBit}, pc::scan::scrollLock);
    }
    while (!keyQueue.empty() && machine.keyBufferRoom() && machine.interruptsEnabled) {
        const Key key = keyQueue.front();
        keyQueue.pop_front();
        pressKey(key, key.scan());
    }
}

// Waits for the terminal a little, delivering what it brings.
void waitForTerminal(int timeoutMs)
{
    terminal::refresh();
    terminal::readInput(timeoutMs);
    const bool outer = servicing;
    servicing = true;
    deliverPending();
    servicing = outer;
    service();
}

// ---- Signals: recorded only ----

void onBreakSignal(int signal)
{
    summary::endSignal(signal);
    breakSignal = 1;
    endSignalled = 1;
    anyEvent = 1;
}
// A resized window: its flag, taken up at the next call.
template <volatile sig_atomic_t* flag>
void onSignal(int)
{
    *flag = 1;
    anyEvent = 1;
}

void onRefreshClock(int)
{
    lastTick = monotonicNs();
    refreshSignal = 1;
    anyEvent = 1;
}

// The stop request (Ctrl+Z, SIGTSTP) is taken up here and now, whatever the program is doing:
// the terminal is given back while the program still holds it, then the process stops. The
// shell may take the terminal at once, so a later step would be a background process's.
// Continued, the program takes the terminal again at its next call, in the foreground only.
void onStopRequest(int)
{
    const int savedErrno = errno;
    terminal::giveBackForStop();
    struct sigaction stop{}, own{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &own);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    const int64_t stoppedAt = monotonicNs();
    inOwnStop = 1;
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // stopped here until continued (an orphaned process group does not stop)
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    inOwnStop = 0;
    sigaction(SIGTSTP, &own, nullptr);
    summary::stoppedFor(monotonicNs() - stoppedAt);
    lastTick = monotonicNs();
    resumeSignal = 1;
    anyEvent = 1;
    errno = savedErrno;
}

// A continue: after a stop by another signal the refresh clock stood still for as long.
void onContinue(int)
{
    if (!inOwnStop) {
        const int64_t now = monotonicNs(), since = now - lastTick;
        if (lastTick != 0 && since > 3 * tickNs) summary::stoppedFor(since);
        lastTick = now;
    }
    continueSignal = 1;
    anyEvent = 1;
}

// A terminal call refused because another process group has the terminal: the program stays
// away from it until it is in the foreground again, and never stops for it.
void onBackgroundTerminal(int)
{
    foregroundLost = 1;
    anyEvent = 1;
}

// Any other signal that ends the process: the terminal is given back first, then the signal
// ends the process as it would have (blocked while this runs, it is taken when this returns).
void onEndingSignal(int signal)
{
    terminal::giveBackNow();
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void handle(int signal, void (*handler)(int), int flags = SA_RESTART)
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

// The signals whose default is to end the process, apart from the break signals and the ones
// the program uses; SIGKILL cannot be caught.
constexpr int endingSignals[] = {SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGSYS, SIGSEGV,
                                 SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGTRAP, SIGSTKFLT, SIGIO};

}  // namespace

// The terminal's events: a resized window, a continue after a stop. At the end too, so that
// the final screen is drawn for the terminal as it is. A program asked to end while it was
// stopped ends first: it takes the terminal no more.
void takeUpTerminalEvents()
{
    if (foregroundLost) {
        foregroundLost = 0;
        terminal::lostForeground();
    }
    if (resumeSignal) {
        resumeSignal = 0;
        continueSignal = 0;  // the continue that ended the program's own stop
        terminal::resumed();
    }
    if (resizeSignal) {
        resizeSignal = 0;
        terminal::resized();
    }
    if (continueSignal) {
        continueSignal = 0;
        terminal::continued();
    }
}

void serviceEvents()
{
    if (servicing) return;  // anyEvent stays set; taken up when the outer service ends
    servicing = true;
    anyEvent = 0;
    if (breakSignal) {
        breakSignal = 0;
        breakPending = true;
    }
    takeUpTerminalEvents();
    if (refreshSignal) {
        refreshSignal = 0;
        terminal::readInput(0);
        terminal::refresh();
    }
    deliverPending();
    // What must wait for the interrupt flag is taken up at the first call after it is set again.
    if (!machine.interruptsEnabled && (breakPending || (!keyQueue.empty() && machine.keyBufferRoom())))
        anyEvent = 1;
    servicing = false;
}

// A signal ignored when the program started (as by nohup) stays ignored.
void installSignalHandlers()
{
    static bool looked = false;
    if (!looked) {
        looked = true;
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction now{};
            ignoredAtStart[s] = sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
        }
    }
    const auto take = [](int signal, void (*handler)(int)) {
        if (!ignoredAtStart[signal]) handle(signal, handler);
    };
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) take(s, onBreakSignal);
    for (int s : endingSignals) take(s, onEndingSignal);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) take(s, onEndingSignal);
    take(SIGTSTP, onStopRequest);
    handle(SIGCONT, onContinue);
    handle(SIGWINCH, onSignal<&resizeSignal>);
    handle(SIGALRM, onRefreshClock);
    // Not restarted: the refused call comes back with EINTR instead of being tried again.
    handle(SIGTTOU, onBackgroundTerminal, 0);
    handle(SIGTTIN, onBackgroundTerminal, 0);
    signal(SIGXFSZ, SIG_IGN);  // a file at the size limit: the write comes back short instead
    signal(SIGPIPE, SIG_IGN);
}

void requestBreak() { onBreakSignal(SIGHUP); }

void requestEnd()
{
    breakSignal = 1;
    endSignalled = 1;
    anyEvent = 1;
}

bool endRequested() { return endSignalled != 0; }

bool hangUpIgnored() { return ignoredAtStart[SIGHUP]; }

void queueKey(Key key)
{
    if (key.code == 0) return;
    keyQueue.push_back(key);
    anyEvent = 1;
}

bool keysHeldBack() { return keyQueue.size() >= keyQueueHeld; }

// ---- The BIOS keyboard service, interrupt 16h ----

// The key wait of the program asks again and again; when the buffer is empty, the terminal is
// brought up to date and, when it was empty a moment ago as well, given a little time to bring
// a key.
// With its terminal gone (closed while the hang-up was ignored) no key can come: a key wait
// then ends the program.
void endWhenNoKeyCanCome()
{
    if (terminal::gone() && keyQueue.empty() && !machine.keyBuffered() && !endSignalled) {
        summary::terminalGone();
        requestEnd();
    }
}

bool keyWaiting()
{
    endWhenNoKeyCanCome();
    service();
    // A termination signal is given to the key wait again and again: one that came during
    // start-up was cleared with the rest of the program's state when the program started.
    if (endSignalled && !breakPending && machine.interruptsEnabled && coreTakesKeyboard()) {
        breakPending = true;
        deliverPending();
    }
    if (machine.keyBuffered()) return true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const long sinceEmpty = (now.tv_sec - lastEmptyKeyWait.tv_sec) * 1000 +
                            (now.tv_nsec - lastEmptyKeyWait.tv_nsec) / 1000000;
    const bool waiting = sinceEmpty >= 0 && sinceEmpty < 20 && !breakDelivered;
    waitForTerminal(waiting ? 100 : 0);
    clock_gettime(CLOCK_MONOTONIC_COARSE, &lastEmptyKeyWait);
    return machine.keyBuffered();
}

uint16_t readKey()
{
    endWhenNoKeyCanCome();
    service();
    while (!machine.keyBuffered()) waitForTerminal(100);
    const uint16_t code = machine.takeKey();
    if (!keyQueue.empty()) anyEvent = 1;  // room again for a queued key
    return code;
}

}  // namespace host

bool pc::keyboardKeyWaiting() { return host::keyWaiting(); }
uint16_t pc::keyboardReadKey() { return host::readKey(); }
