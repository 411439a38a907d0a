// Feeds arbitrary line bytes to the engine's reply collection and checks, and asserts
// what must hold whatever the line says: a success means a well-formed reply for the
// request, the counters stay consistent, and nothing reads or writes out of bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/Modbus.h"
#include "comm/ModbusCrc.h"
#include "tests/support/MemoryLine.h"

namespace {

// Aborting is how a broken rule reaches the fuzzer: the input is then kept as a crash.
void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The first byte picks the operation and link flags, the second the node; the remaining bytes
    // are what the line hands back to the engine.
    if (size < 2) return 0;
    const uint8_t op = data[0];
    // data[1] % 127 gives 0 to 126, so the node is always 1 to 127.
    const uint8_t node = uint8_t(1 + data[1] % 127);
    MemoryLine line(data + 2, size - 2);
    LinkState link;
    link.interCharTimeoutMs = 100;
    link.singleTry = op & 0x80 ? 1 : 0;
    link.echoSuppression = op & 0x40 ? 1 : 0;
    ModbusEngine engine(line, link);

    // op & 0x3F is at most 63, so the % 125 never cuts and count runs from 1 to 64; op = 0x83, for
    // example, gives count 4.
    const int count = 1 + (op & 0x3F) % 125;
    int result = 0;
    switch (op % 3) {
        case 0: {
            // A marker the one-register read must overwrite, so a success that left lastValue
            // alone shows up.
            link.lastValue = 0xA5A5A5A5;
            result = engine.ReadObject(node, 0x4000, count);
            if (result == 0) {
                const uint8_t* r = engine.ReplyFrame();
                // A read reply is node, function 3, byte count, data, then two CRC bytes: 3 + 2 *
                // count + 2 = 2 * count + 5 received bytes.
                Check(r[0] == node && r[1] == 0x03 && r[2] == uint8_t(2 * count));
                Check(ModbusCrcMatches(r, std::size_t(2 * count + 3)));
                Check(link.receivedLength == 2 * count + 5);
                if (count == 1) Check(link.lastValue == (uint32_t(r[3]) << 8 | r[4]));
                if (count >= 3) {
                    Check(std::memcmp(link.dataArea.data(), r + 3, std::size_t(2 * count)) == 0);
                    for (std::size_t i = std::size_t(2 * count); i < 256; ++i) Check(link.dataArea[i] == 0);
                }
            }
            break;
        }
        case 1: {
            std::vector<uint8_t> values(std::size_t(2 * 123), 0x5A);
            // count 1 to 64 gives n from 2 to 65, within the 123 registers the buffer holds.
            const int n = 1 + count % 123;
            result = engine.WriteObject(node, 0x2300, n, values.data());
            // A write reply starts with the request's node and function code.
            if (result == 0) Check(std::memcmp(engine.ReplyFrame(), engine.RequestFrame(), 2) == 0);
            break;
        }
        default: {
            const uint16_t v = 0x1234;
            result = engine.WriteRegister(node, 0x4201, &v);
            break;
        }
    }
    Check(result == 0 || result == 1);
    Check(link.txCount >= 1 && link.txCount <= kMaxAttempts);
    Check(link.errorCount <= link.txCount);
    // Each attempt counts one transmission and each failed attempt one error, so a success means
    // only the last attempt worked.
    Check(link.errorCount == (result == 0 ? link.txCount - 1 : link.txCount));
    Check(link.receivedLength >= 0 && link.receivedLength <= kReplyBufferSize);
    return 0;
}
