// Outside events on the Linux PC, and the BIOS keyboard service over them.
//
// A key typed, the interrupt key or a termination signal, a resized window, the refresh clock:
// the signal handlers only record them. The main thread takes them up at the next call the core
// makes into the platform and delivers keys and the break request through the keyboard vector
// (INT 9) of the model, so that the core's handler and then the previous handler in the chain
// see them, down to the BIOS's own handler that puts the key code into the keyboard buffer.
#include <time.h>

#include "platform/host/host.h"
#include "platform/host/summary.h"
#include "platform/model/model.h"
#include "platform/numbers.h"
#include "platform/pc.h"

namespace host {

volatile sig_atomic_t anyEvent = 0;

namespace {

volatile sig_atomic_t breakSignal = 0, suspendSignal = 0, continueSignal = 0, resizeSignal = 0, refreshSignal = 0;
volatile sig_atomic_t endSignalled = 0;  // stays set: a termination is never forgotten

bool servicing = false;
bool breakPending = false;
bool breakDelivered = false;
timespec lastEmptyKeyWait{};  // when the key wait last found nothing

// Keys the terminal delivered that wait for room in the BIOS keyboard buffer.
constexpr unsigned keyQueueSize = 256;
Key keyQueue[keyQueueSize];
unsigned keyQueueHead = 0, keyQueueCount = 0;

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
    while (keyQueueCount > 0 && machine.keyBufferRoom() && machine.interruptsEnabled) {
        const Key key = keyQueue[keyQueueHead];
        keyQueueHead = (keyQueueHead + 1) % keyQueueSize;
        --keyQueueCount;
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
// A stop, a continue, a resized window or the refresh clock: its flag, taken up at the next call.
template <volatile sig_atomic_t* flag>
void onSignal(int)
{
    *flag = 1;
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

void handle(int signal, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// The signals whose default is to end the process, apart from the break signals and the ones
// the program uses; SIGKILL cannot be caught.
constexpr int endingSignals[] = {SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGSYS, SIGSEGV,
                                 SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGTRAP, SIGSTKFLT, SIGIO};

}  // namespace

// The terminal's events: a resized window, a continue after a stop by another signal. At the
// end too, so that the final screen is drawn for the terminal as it is.
void takeUpTerminalEvents()
{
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
    if (suspendSignal) {
        suspendSignal = 0;
        terminal::suspend();
        continueSignal = 0;  // the terminal was taken again as the program went on
    }
    takeUpTerminalEvents();
    if (refreshSignal) {
        refreshSignal = 0;
        terminal::readInput(0);
        terminal::refresh();
    }
    deliverPending();
    // What must wait for the interrupt flag is taken up at the first call after it is set again.
    if (!machine.interruptsEnabled && (breakPending || (keyQueueCount > 0 && machine.keyBufferRoom())))
        anyEvent = 1;
    servicing = false;
}

// A signal ignored when the program started (as by nohup) stays ignored.
void installSignalHandlers()
{
    static bool ignoredAtStart[NSIG];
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
    take(SIGTSTP, onSignal<&suspendSignal>);
    handle(SIGCONT, onSignal<&continueSignal>);
    handle(SIGWINCH, onSignal<&resizeSignal>);
    handle(SIGALRM, onSignal<&refreshSignal>);
    signal(SIGXFSZ, SIG_IGN);  // a file at the size limit: the write comes back short instead
    signal(SIGPIPE, SIG_IGN);
}

void requestBreak() { onBreakSignal(SIGHUP); }

bool endRequested() { return endSignalled != 0; }

void queueKey(Key key)
{
    if (key.code == 0 || keyQueueCount == keyQueueSize) return;
    keyQueue[(keyQueueHead + keyQueueCount) % keyQueueSize] = key;
    ++keyQueueCount;
    anyEvent = 1;
}

// ---- The BIOS keyboard service, interrupt 16h ----

// The key wait of the program asks again and again; when the buffer is empty, the terminal is
// brought up to date and, when it was empty a moment ago as well, given a little time to bring
// a key.
bool keyWaiting()
{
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
    service();
    while (!machine.keyBuffered()) waitForTerminal(100);
    const uint16_t code = machine.takeKey();
    if (keyQueueCount > 0) anyEvent = 1;  // room again for a queued key
    return code;
}

}  // namespace host

bool pc::keyboardKeyWaiting() { return host::keyWaiting(); }
uint16_t pc::keyboardReadKey() { return host::readKey(); }
