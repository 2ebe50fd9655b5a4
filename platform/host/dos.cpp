// What the model's DOS functions ask of the Linux PC: the host's events served before each, the
// run's account told of the file functions' answers, the work of the file functions on the
// host's files (files.cpp's) and the end of the program.
#include <stdlib.h>
#include <sys/time.h>

#include "platform/host/account.h"
#include "platform/host/errors.h"
#include "platform/host/files.h"
#include "platform/host/host.h"
#include "platform/model/files.h"
#include "platform/numbers.h"
#include "platform/pc.h"

namespace host {
namespace {

// The end: the screen as the program left it, every file on its medium, the terminal given
// back with the shell's cursor where the BIOS cursor stands.
[[noreturn]] void endProcess(int returnCode)
{
    struct itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    terminal::refresh();
    closeAllFiles();
    takeUpTerminalEvents();
    terminal::finish();
    summary::tellHowItEnded();
    exit(summary::returnCode(returnCode));
}

}  // namespace
}  // namespace host

// ---- What the model's DOS asks of the host ----

// The host's own events are served before every DOS function; none is recorded.
unsigned model::dosCallBegins(const DosRequest&)
{
    host::service();
    return 0;
}

// The account of the run learns of the fill file and its writes from DOS's answers.
void model::dosCallEnds(unsigned, const DosRequest& request, const pc::DosResult& result)
{
    if (request.function != pc::dosFunction::create && request.function != pc::dosFunction::open) return;
    result.carry ? host::summary::openFailed(request.path, result.ax) : host::summary::opened(request.path, result.ax);
}

void model::dosWriteEnds(unsigned, const DosRequest& request, const pc::DosResult& result)
{
    result.carry ? host::summary::writeFailed(request.handle, result.ax) : host::summary::wrote(request.handle, request.count, result.ax);
}

// The work of the file functions is the file layer's (files.cpp). No error met there lets DOS go
// on past it, so the work is never asked to go on.
model::FileAnswer model::files::create(const char* path, uint16_t attributes, bool)
{
    return host::fileCreate(path, attributes);
}
model::FileAnswer model::files::open(const char* path, uint8_t access, bool) { return host::fileOpen(path, access); }
model::FileAnswer model::files::close(uint16_t handle, bool) { return host::fileClose(handle); }
model::FileAnswer model::files::write(uint16_t handle, const uint8_t* bytes, uint16_t count, bool)
{
    return host::fileWrite(handle, bytes, count);
}
model::FileAnswer model::files::movePointer(uint16_t handle, uint8_t origin, uint32_t offset, bool)
{
    return host::fileSeek(handle, origin, offset);
}

[[noreturn]] void model::endProgram(uint8_t, uint8_t returnCode) { host::endProcess(returnCode); }

[[noreturn]] void model::abortProgram() { host::endProcess(0); }
