// The Linux PC's DOS file functions and the end of the program. The files themselves are
// files.cpp's; a critical error that the file layer reports goes through INT 24h, and DOS acts
// on the handler's answer, as the model's file functions do it.
#include <stdlib.h>
#include <sys/time.h>

#include "platform/host/errors.h"
#include "platform/host/files.h"
#include "platform/host/host.h"
#include "platform/host/summary.h"
#include "platform/model/files.h"
#include "platform/numbers.h"
#include "platform/pc.h"

namespace host {
namespace {

// The host's line below the program's screen, once the terminal is the shell's again: within
// the terminal's width (its last column left free), so that it takes one row.
void tellHowItEnded()
{
    const int columns = terminal::columns();
    terminal::writeLine(summary::line(columns > 1 ? static_cast<size_t>(columns - 1) : 0));
    summary::copyToStandardError(summary::line());
}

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
    tellHowItEnded();
    exit(returnCode);
}

// One DOS file function on the host's files, after the host's own events are served; DOS's
// handling of a critical error is the model's.
template <class Operation>
pc::DosResult fileFunction(Operation operation, bool isWrite)
{
    service();
    return model::fileFunction(operation, isWrite);
}

// The account of the run learns of an open or a create from DOS's answer to it.
void noteOpen(const char* path, const pc::DosResult& result)
{
    result.carry ? summary::openFailed(path, result.ax) : summary::opened(path, result.ax);
}

}  // namespace
}  // namespace host

[[noreturn]] void model::abortProgram() { host::endProcess(0); }

pc::DosResult pc::dosCreate(const char* path, uint16_t attributes)
{
    const DosResult result = host::fileFunction([&] { return host::fileCreate(path, attributes); }, false);
    host::noteOpen(path, result);
    return result;
}

pc::DosResult pc::dosOpen(const char* path, uint8_t access)
{
    const DosResult result = host::fileFunction([&] { return host::fileOpen(path, access); }, false);
    host::noteOpen(path, result);
    return result;
}

pc::DosResult pc::dosClose(uint16_t handle)
{
    return host::fileFunction([&] { return host::fileClose(handle); }, false);
}

pc::DosResult pc::dosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    const DosResult result = host::fileFunction([&] { return host::fileWrite(handle, bytes, count); }, true);
    result.carry ? host::summary::writeFailed(handle) : host::summary::wrote(handle, count, result.ax);
    return result;
}

pc::DosResult pc::dosMoveFilePointer(uint16_t handle, uint8_t origin, uint32_t offset)
{
    return host::fileFunction([&] { return host::fileSeek(handle, origin, offset); }, false);
}

void pc::dosExit(uint8_t returnCode) { host::endProcess(returnCode); }

void pc::dosTerminate() { host::endProcess(0); }
