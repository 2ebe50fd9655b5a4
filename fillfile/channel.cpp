// The binary file channel, the guarded DOS call with its translation tables, and the
// critical-error handler.
#include "fillfile/channel.h"

#include "platform/handlers.h"
#include "platform/pc.h"
#include "runtime/error.h"

namespace fillfile {

volatile uint16_t criticalErrorFlag = 0;

const rt::ErrorNumber criticalErrorTable[16] = {
    70,  //  0 disk write-protected
    57,  //  1 unknown unit
    71,  //  2 drive not ready
    51,  //  3 unknown command
    72,  //  4 data error (bad CRC)
    51,  //  5 bad request structure length
    72,  //  6 seek error
    72,  //  7 unknown media type
    72,  //  8 sector not found
    27,  //  9 printer out of paper
    72,  // 10 write fault
    72,  // 11 read fault
    57,  // 12 general failure
    51,  // 13 other
    51,  // 14 other
    51,  // 15 invalid disk change
};

const rt::ErrorNumber dosErrorTable[19] = {
    51,  //  0 no error; stands for every code above 18
    51,  //  1 invalid function
    53,  //  2 file not found
    76,  //  3 path not found
    67,  //  4 too many open files
    75,  //  5 access denied
    51,  //  6 invalid handle
    51,  //  7 memory control blocks destroyed
    7,   //  8 insufficient memory
    51,  //  9 invalid memory block address
    51,  // 10 invalid environment
    51,  // 11 invalid format
    51,  // 12 invalid access code
    51,  // 13 invalid data
    51,  // 14 reserved
    53,  // 15 invalid drive
    75,  // 16 attempt to remove the current directory
    74,  // 17 not same device
    53,  // 18 no more files
};

namespace {

constexpr rt::ErrorNumber badFileMode = 54;
constexpr rt::ErrorNumber fileAlreadyOpen = 55;
constexpr rt::ErrorNumber fileNotFound = 53;
constexpr rt::ErrorNumber diskFull = 61;
constexpr rt::ErrorNumber tooManyFiles = 67;
constexpr rt::ErrorNumber pathNotFound = 76;

constexpr uint8_t readWriteAccess = 2;     // open 3Dh, AL: read and write, compatibility mode
constexpr uint16_t normalAttributes = 0;   // create 3Ch, CX
constexpr uint8_t fromStart = 0;           // move 42h, AL
constexpr uint8_t fromEnd = 2;

enum class Mode : uint8_t { binary };

struct Channel {
    uint16_t fileNumber;
    uint16_t handle;
    Mode mode;
    uint32_t position;  // where the next write lands
    uint32_t length;    // the file's length, raised by writes that pass it
};

// The open channels, earliest first. DOS gives a program at most 20 handles, five of them
// taken by the standard devices.
constexpr unsigned maxChannels = 15;
Channel channels[maxChannels];
unsigned channelCount = 0;

// The name as DOS receives it: zero-terminated. DOS takes paths of at most 128 bytes.
constexpr unsigned maxNameLength = 127;
char dosName[maxNameLength + 1];

Channel* findChannel(uint16_t fileNumber)
{
    for (unsigned i = 0; i < channelCount; ++i)
        if (channels[i].fileNumber == fileNumber) return &channels[i];
    return nullptr;
}

// The path with a to z in capitals and a zero byte behind it; false when it does not fit.
bool formDosName(const rt::Text& path)
{
    if (path.length > maxNameLength) return false;
    for (uint16_t i = 0; i < path.length; ++i) {
        const uint8_t c = path.bytes[i];
        dosName[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    dosName[path.length] = '\0';
    return true;
}

void closeHandle(uint16_t handle)
{
    guardedDosCall([&] { return pc::dosClose(handle); });
}

uint32_t farPosition(pc::DosResult result)
{
    return static_cast<uint32_t>(result.dx) << 16 | result.ax;
}

}  // namespace


void openChannel(uint16_t fileNumber, const rt::Text& path)
{
    const bool nameFits = formDosName(path);
    if (findChannel(fileNumber) != nullptr) rt::raiseError(fileAlreadyOpen);
    // A name longer than DOS takes names no file DOS could find.
    if (!nameFits) rt::raiseError(pathNotFound);
    if (channelCount == maxChannels) rt::raiseError(tooManyFiles);

    DosAnswer opened = guardedDosCall([] { return pc::dosOpen(dosName, readWriteAccess); });
    if (opened.error == fileNotFound)
        opened = guardedDosCall([] { return pc::dosCreate(dosName, normalAttributes); });
    if (opened.error != 0) {
        // A critical error that DOS was told to ignore fails the call even when DOS gave a
        // handle; that handle is given back too.
        if (!opened.result.carry) closeHandle(opened.result.ax);
        rt::raiseError(opened.error);
    }
    const uint16_t handle = opened.result.ax;

    // The length is where the end lies; the writes start at offset 0. When either move fails
    // the handle is given back, so that a failed open leaves nothing open behind it.
    const DosAnswer end = guardedDosCall([&] { return pc::dosMoveFilePointer(handle, fromEnd, 0); });
    if (end.error != 0) {
        closeHandle(handle);
        rt::raiseError(end.error);
    }
    const DosAnswer start = guardedDosCall([&] { return pc::dosMoveFilePointer(handle, fromStart, 0); });
    if (start.error != 0) {
        closeHandle(handle);
        rt::raiseError(start.error);
    }

    channels[channelCount++] = Channel{fileNumber, handle, Mode::binary, 0, farPosition(end.result)};
}

void writeChannel(uint16_t fileNumber, const rt::Text& text)
{
    Channel* channel = findChannel(fileNumber);
    if (channel == nullptr || channel->mode != Mode::binary) rt::raiseError(badFileMode);

    const uint16_t handle = channel->handle;
    const DosAnswer written =
        guardedDosCall([&] { return pc::dosWrite(handle, text.bytes, text.length); });
    if (written.error != 0) rt::raiseError(written.error);

    const uint16_t count = written.result.ax;
    channel->position += count;
    if (channel->position > channel->length) channel->length = channel->position;
    // DOS writes what fits on a full disk and reports success with the smaller count.
    if (count != text.length) rt::raiseError(diskFull);
}

bool channelState(uint16_t fileNumber, uint32_t& position, uint32_t& length)
{
    const Channel* channel = findChannel(fileNumber);
    if (channel == nullptr) return false;
    position = channel->position;
    length = channel->length;
    return true;
}

void closeAllChannels()
{
    while (channelCount > 0) {
        closeHandle(channels[0].handle);
        for (unsigned i = 1; i < channelCount; ++i) channels[i - 1] = channels[i];
        --channelCount;
    }
}

void forgetChannels()
{
    channelCount = 0;
    criticalErrorFlag = 0;
}

uint8_t criticalErrorHandler(uint16_t di)
{
    criticalErrorFlag = static_cast<uint16_t>((di & 0x0F) + 1);
    return 0;  // ignore: the guarded call turns the code into its error number
}

}  // namespace fillfile
