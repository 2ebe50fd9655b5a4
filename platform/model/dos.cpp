// The program as DOS loads it (the program segment prefix and the environment block), the DOS
// functions on the vector table and the memory block (the version, the processor's class and where
// the core's interrupt handlers are reached), the file functions over the backend's files with
// what DOS does when one meets a critical error, and the end of the program.
#include <string.h>

#include "platform/model/files.h"
#include "platform/model/handles.h"
#include "platform/model/model.h"

namespace model {
namespace {

constexpr char programPath[] = "C:\\FILLER.COM";

}  // namespace

void Pc::layOutProgramWithBlock(const std::vector<uint8_t>& block)
{
    const uint32_t psp = linear(pspSegment, 0);
    memset(&memory[psp], 0, 0x100);
    memory[psp] = 0xCD;  // INT 20h
    memory[psp + 1] = 0x20;
    setWord(psp + 2, memoryTopSegment);
    setWord(psp + 0x2C, environmentSegment);
    memory[psp + 0x81] = 0x0D;  // an empty command tail

    const uint32_t env = linear(environmentSegment, 0);
    memset(&memory[env], 0, environmentCapacity);
    memcpy(&memory[env], block.data(), block.size() < environmentCapacity ? block.size() : environmentCapacity);
}

void Pc::layOutProgram(const std::vector<std::string>& entries)
{
    // Each entry that fits, then the empty entry that ends them; DOS 3 and later put the count
    // of strings and the program's path behind the block.
    const size_t room = environmentCapacity - 3 - sizeof programPath;
    std::vector<uint8_t> block;
    for (const std::string& e : entries) {
        if (block.size() + e.size() + 1 > room) continue;
        block.insert(block.end(), e.begin(), e.end());
        block.push_back(0);
    }
    block.push_back(0);
    block.push_back(1);
    block.push_back(0);
    block.insert(block.end(), programPath, programPath + sizeof programPath);
    layOutProgramWithBlock(block);
}

}  // namespace model

namespace pc {

using model::current;

DosVersion dosVersion()
{
    model::dosCallBegins({dosFunction::version});
    return current().version;
}

FarPointer dosGetVector(uint8_t interrupt)
{
    model::dosCallBegins({dosFunction::getVector});
    return current().vector(interrupt);
}

void dosSetVector(uint8_t interrupt, FarPointer handler)
{
    model::dosCallBegins({dosFunction::setVector});
    current().setVector(interrupt, handler);
}

DosResize dosResizeMemory(uint16_t segment, uint16_t paragraphs)
{
    model::dosCallBegins({dosFunction::resizeMemory});
    model::Pc& m = current();
    if (segment != model::pspSegment) return {true, dosError::invalidBlock, 0};
    if (paragraphs > m.freeParagraphs) return {true, dosError::insufficientMemory, m.freeParagraphs};
    m.blockParagraphs = paragraphs;
    return {false, segment, 0};
}

uint16_t programSegmentPrefix()
{
    model::beforeCall();
    return model::pspSegment;
}

uint16_t programParagraphsNeeded()
{
    model::beforeCall();
    return current().neededParagraphs;
}

Arena textStoreMemory()
{
    model::beforeCall();
    return current().textStore;
}

bool pushSpKeepsOldValue()
{
    model::beforeCall();
    return !current().is8086;
}

FarPointer handlerEntry(uint8_t interrupt)
{
    return {static_cast<uint16_t>(0x0200 + interrupt * 4), model::pspSegment};
}

// ---- The file functions and the end ----

namespace {

// One file function: made known to the backend, its work done on the backend's files with a
// critical error acted on as DOS acts on it, and the answer made known through `ends`.
template <void (*ends)(unsigned, const model::DosRequest&, const DosResult&) = model::dosCallEnds, class Work>
DosResult fileCall(const model::DosRequest& request, bool isWrite, Work work)
{
    const unsigned begun = model::dosCallBegins(request);
    const DosResult result = model::fileFunction(work, isWrite);
    ends(begun, request, result);
    return result;
}

}  // namespace

namespace files = model::files;

DosResult dosCreate(const char* path, uint16_t attributes)
{
    return fileCall({dosFunction::create, path}, false, [&](bool past) { return files::create(path, attributes, past); });
}

DosResult dosOpen(const char* path, uint8_t access)
{
    return fileCall({dosFunction::open, path, 0, 0, access}, false,
                    [&](bool past) { return files::open(path, access, past); });
}

// A standard device stays open, and its pointer does not move: both succeed without the backend.
DosResult dosClose(uint16_t handle)
{
    return fileCall({dosFunction::close, nullptr, handle}, false, [&](bool past) {
        return model::standardDevice(handle) ? model::FileAnswer{} : files::close(handle, past);
    });
}

DosResult dosWrite(uint16_t handle, const uint8_t* bytes, uint16_t count)
{
    return fileCall<model::dosWriteEnds>({dosFunction::write, nullptr, handle, count}, true,
                                         [&](bool past) { return files::write(handle, bytes, count, past); });
}

DosResult dosMoveFilePointer(uint16_t handle, uint8_t origin, uint32_t offset)
{
    return fileCall({dosFunction::movePointer, nullptr, handle, 0, origin}, false, [&](bool past) {
        return model::standardDevice(handle) ? model::FileAnswer{} : files::movePointer(handle, origin, offset, past);
    });
}

void dosExit(uint8_t returnCode) { model::endProgram(dosFunction::exit, returnCode); }

void dosTerminate() { model::endProgram(dosFunction::terminate, 0); }

}  // namespace pc

namespace model {

pc::DosResult ignoredCriticalError(const FileAnswer& answer, bool isWrite)
{
    if (isWrite) return pc::DosResult{false, answer.ax, 0};
    return pc::DosResult{true, static_cast<uint16_t>(pc::dosError::writeProtectError + (answer.critical & 0xFF)), 0};
}

AfterCriticalError afterCriticalError(const FileAnswer& answer, unsigned attempt)
{
    constexpr unsigned retries = 3;
    switch (current().criticalError(static_cast<uint8_t>(answer.critical & 0xFF))) {
    case pc::criticalAnswer::retry:
        return attempt < retries ? AfterCriticalError::retry : AfterCriticalError::fail;
    case pc::criticalAnswer::ignore:
        return answer.critical & failOnIgnore ? AfterCriticalError::fail : AfterCriticalError::ignore;
    case pc::criticalAnswer::abort: abortProgram();
    default: return AfterCriticalError::fail;
    }
}

}  // namespace model
