// The Linux program's decoder of what the terminal sends, fed any bytes, split anywhere.
//
// The input's first byte steers the splits; the rest is what the terminal sends. Decoded in one
// read, byte by byte and in reads of sizes drawn from the first byte, the keys and the cursor
// reports come out the same, and never more keys than bytes. Then cursor reports are put into
// the bytes at points where the decoder rests between keys: the keys must be exactly those of
// the bytes without them, and every report must be seen. Any hang is caught by the fuzzer's
// time limit.
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host/keys.h"

namespace {

using host::Key;
using host::KeyDecoder;

struct Decoded {
    std::vector<Key> keys;
    std::vector<std::pair<int, int>> reports;
};

KeyDecoder decoderForTmux()
{
    KeyDecoder decoder;
    for (const auto& [bytes, code] : std::initializer_list<std::pair<const char*, uint16_t>>{
             {"\033OA", 0x4800}, {"\033OB", 0x5000}, {"\033OD", 0x4B00}, {"\033OC", 0x4D00},
             {"\033[1~", 0x4700}, {"\033[4~", 0x4F00}, {"\033OP", 0x3B00}, {"\033[3~", 0x5300}})
        decoder.addSequence(bytes, Key{code, 0});
    return decoder;
}

// Decodes the bytes in reads whose sizes come from sizes(); all at one moment, then idle.
template <class Sizes>
Decoded decode(const std::string& bytes, Sizes sizes)
{
    KeyDecoder decoder = decoderForTmux();
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(bytes.size() - at, sizes());
        decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), n, 1000);
        at += n;
    }
    decoder.idle(1000 + KeyDecoder::escapeDelayMs);
    if (decoder.msUntilDecided(1000 + KeyDecoder::escapeDelayMs) != -1) {
        fprintf(stderr, "an escape is still undecided after the delay\n");
        abort();
    }
    return Decoded{decoder.takeKeys(), decoder.takeReports()};
}

void expectSame(const Decoded& a, const Decoded& b, const char* what)
{
    if (a.keys != b.keys || a.reports != b.reports) {
        fprintf(stderr, "%s: %zu keys and %zu reports, not %zu and %zu\n", what, b.keys.size(), b.reports.size(),
                a.keys.size(), a.reports.size());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setlocale(LC_CTYPE, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    uint32_t state = data[0] * 2654435761u + 1;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const Decoded whole = decode(bytes, [] { return static_cast<size_t>(-1); });
    if (whole.keys.size() > bytes.size()) {
        fprintf(stderr, "%zu keys from %zu bytes\n", whole.keys.size(), bytes.size());
        abort();
    }
    expectSame(whole, decode(bytes, [] { return size_t{1}; }), "byte by byte");
    expectSame(whole, decode(bytes, [&] { return size_t{1} + next() % 7; }), "in reads of 1 to 7 bytes");

    // Reports put in where the decoder rests between keys.
    KeyDecoder probe = decoderForTmux();
    std::string withReports;
    std::vector<std::pair<int, int>> expected;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (probe.atRest()) {
            (void)probe.takeKeys();
            (void)probe.takeReports();
            if (next() % 4 == 0) {
                const int row = static_cast<int>(next() % 200), column = static_cast<int>(next() % 300);
                withReports += "\033[" + std::to_string(row) + ";" + std::to_string(column) + "R";
                expected.emplace_back(row, column);
            }
        }
        if (i == bytes.size()) break;
        probe.feed(reinterpret_cast<const uint8_t*>(&bytes[i]), 1, 1000);
        withReports += bytes[i];
    }
    const Decoded mixed = decode(withReports, [&] { return size_t{1} + next() % 5; });
    if (mixed.keys != whole.keys) {
        fprintf(stderr, "cursor reports changed the keys: %zu, not %zu\n", mixed.keys.size(), whole.keys.size());
        abort();
    }
    if (mixed.reports.size() != whole.reports.size() + expected.size()) {
        fprintf(stderr, "%zu reports seen, %zu put in\n", mixed.reports.size(), whole.reports.size() + expected.size());
        abort();
    }
    return 0;
}
