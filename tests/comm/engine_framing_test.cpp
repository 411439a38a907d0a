// How the engine takes a reply apart, byte by byte on a line in memory with its own
// clock: a good frame, a frame in two parts, junk before it, a bad CRC, another node or
// function, the exception of each function, a reply cut short or too long, silence, and
// the retries of each (single-try links too). Each case says what the engine returns,
// how many attempts it made and counted as errors, and the failure it keeps. What only a
// real line shows (libmodbus as the peer, echo, the traffic log) is in engine_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/Modbus.h"
#include "tests/support/Frames.h"
#include "tests/support/MemoryLine.h"

namespace {

using frames::Bytes;
using frames::WithCrc;

enum class Op { Read1, Read2, Write6, Write16 };

// The drive's good answer to a request of `op` at node 1, register 0x1010.
Bytes GoodReply(Op op) {
    switch (op) {
        case Op::Read1: return WithCrc({0x01, 0x03, 0x02, 0x01, 0xF4});                    // 500
        case Op::Read2: return WithCrc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});        // 0x00010002
        case Op::Write6: return WithCrc({0x01, 0x06, 0x10, 0x10, 0x00, 0x07});
        case Op::Write16: return WithCrc({0x01, 0x10, 0x10, 0x10, 0x00, 0x01});
    }
    return {};
}

struct Part {
    Bytes bytes;
    int64_t pauseUs = 0;  // before its first byte
};

struct FramingCase {
    const char* what;
    Op op;
    std::vector<Part> reply;  // the answer to the first `bad` attempts (each attempt after: the good reply)
    int bad;
    int result;  // 0 = success
    int attempts;
    LinkFailure failure;
    uint8_t exception = 0;
    bool singleTry = false;  // the link's single-try mode
};

std::vector<FramingCase> Cases() {
    const Bytes read = GoodReply(Op::Read1);
    Bytes badCrc = read;
    badCrc.back() ^= 0x01;
    const Bytes cut(read.begin(), read.begin() + 4);
    return {
        {"good frame", Op::Read1, {{read}}, 1, 0, 1, LinkFailure::None},
        {"good frame of two registers", Op::Read2, {{GoodReply(Op::Read2)}}, 1, 0, 1, LinkFailure::None},
        {"good echo of function 6", Op::Write6, {{GoodReply(Op::Write6)}}, 1, 0, 1, LinkFailure::None},
        {"good echo of function 16", Op::Write16, {{GoodReply(Op::Write16)}}, 1, 0, 1, LinkFailure::None},
        // Within the inter-character time-out (20 ms) the two parts are one frame...
        {"frame in two parts 10 ms apart", Op::Read1,
         {{Bytes(read.begin(), read.begin() + 3)}, {Bytes(read.begin() + 3, read.end()), 10000}}, 1, 0, 1,
         LinkFailure::None},
        // ...beyond it the frame stopped short, and the retry's answer is taken.
        {"frame in two parts 30 ms apart", Op::Read1,
         {{Bytes(read.begin(), read.begin() + 3)}, {Bytes(read.begin() + 3, read.end()), 30000}}, 1, 0, 2,
         LinkFailure::None},
        {"frame in two parts 30 ms apart, three times", Op::Read1,
         {{Bytes(read.begin(), read.begin() + 3)}, {Bytes(read.begin() + 3, read.end()), 30000}}, 3, 1, 3,
         LinkFailure::Incomplete},
        // Taken from its first byte, the frame does not end where its CRC does.
        {"junk before the frame", Op::Read1, {{{0x00, 0xFF}}, {read}}, 3, 1, 3, LinkFailure::Incomplete},
        {"bad CRC once", Op::Read1, {{badCrc}}, 1, 0, 2, LinkFailure::None},
        {"bad CRC three times", Op::Read1, {{badCrc}}, 3, 1, 3, LinkFailure::BadCrc},
        {"another node", Op::Read1, {{WithCrc({0x02, 0x03, 0x02, 0x01, 0xF4})}}, 3, 1, 3, LinkFailure::Mismatch},
        {"another function", Op::Read1, {{WithCrc({0x01, 0x04, 0x02, 0x01, 0xF4})}}, 3, 1, 3, LinkFailure::Mismatch},
        {"exception to function 3", Op::Read1, {{WithCrc({0x01, 0x83, 0x02})}}, 3, 1, 3, LinkFailure::Exception, 2},
        {"exception to function 6", Op::Write6, {{WithCrc({0x01, 0x86, 0x03})}}, 3, 1, 3, LinkFailure::Exception, 3},
        {"exception to function 16", Op::Write16, {{WithCrc({0x01, 0x90, 0x04})}}, 3, 1, 3, LinkFailure::Exception, 4},
        {"reply cut short", Op::Read1, {{cut}}, 3, 1, 3, LinkFailure::Incomplete},
        // Cut at the length the request implies, the CRC is not there.
        {"reply of two registers to a read of one", Op::Read1, {{GoodReply(Op::Read2)}}, 3, 1, 3,
         LinkFailure::BadCrc},
        {"reply of one register to a read of two", Op::Read2, {{read}}, 3, 1, 3, LinkFailure::Incomplete},
        {"no reply", Op::Read1, {}, 3, 1, 3, LinkFailure::NoAnswer},
        {"no reply once", Op::Read1, {}, 1, 0, 2, LinkFailure::None},
        {"reply cut short twice", Op::Read1, {{cut}}, 2, 0, 3, LinkFailure::None},
        // A single-try link gives up after a silent or cut attempt, but a garbled reply is
        // still retried: the drive is there.
        {"single try: no reply", Op::Read1, {}, 3, 1, 1, LinkFailure::NoAnswer, 0, true},
        {"single try: reply cut short", Op::Read1, {{Bytes(read.begin(), read.begin() + 3)}}, 3, 1, 1,
         LinkFailure::Incomplete, 0, true},
        {"single try: bad CRC three times", Op::Read1, {{badCrc}}, 3, 1, 3, LinkFailure::BadCrc, 0, true},
        {"single try: bad CRC once", Op::Read1, {{badCrc}}, 1, 0, 2, LinkFailure::None, 0, true},
    };
}

TEST(EngineFraming, EachReplyIsTakenOrRefusedByteByByte) {
    for (const FramingCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        MemoryLine line;
        line.byteUs = 174;  // 57,600 bit/s
        line.answer = [&c](MemoryLine& l, const std::vector<uint8_t>&) {
            if (int(l.written.size()) <= c.bad) {
                for (const Part& p : c.reply) l.Arrive(p.bytes, p.pauseUs + (&p == &c.reply.front() ? 2000 : 0));
            } else {
                l.Arrive(GoodReply(c.op), 2000);
            }
        };
        LinkState link;
        link.interCharTimeoutMs = 20;
        link.responseTimeoutMs = 150;
        link.singleTry = c.singleTry ? 1 : 0;
        ModbusEngine engine(line, link);
        engine.timing.replyPauseMs = 0;
        link.lastValue = 0xDEAD;
        int result = -1;
        switch (c.op) {
            case Op::Read1: result = engine.ReadObject(1, 0x1010, 1); break;
            case Op::Read2: result = engine.ReadObject(1, 0x1010, 2); break;
            case Op::Write6: {
                const uint16_t v = 7;
                result = engine.WriteRegister(1, 0x1010, &v);
                break;
            }
            case Op::Write16: {
                const uint32_t v = 7;
                result = engine.WriteObject(1, 0x1010, 1, &v);
                break;
            }
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(int(line.written.size()), c.attempts);
        EXPECT_EQ(link.txCount, c.attempts);
        EXPECT_EQ(link.errorCount, c.result == 0 ? c.attempts - 1 : c.attempts);
        EXPECT_EQ(link.lastFailure, c.failure);
        if (c.failure == LinkFailure::Exception) {
            EXPECT_EQ(link.lastException, c.exception);
        }
        // A read that succeeded gives the drive's value, and a failed one never a value.
        if (c.result == 0 && c.op == Op::Read1) {
            EXPECT_EQ(link.lastValue, 500u);
        } else if (c.result == 0 && c.op == Op::Read2) {
            EXPECT_EQ(link.lastValue, 0x00010002u);
        } else if (c.op == Op::Read1) {
            EXPECT_NE(link.lastValue, 500u);
        }
    }
}

// An exception reply is whole after its five bytes: the engine takes it at once, without
// waiting for more (here an inter-character time-out of a second).
TEST(EngineFraming, AnExceptionReplyEndsAfterItsFiveBytes) {
    MemoryLine line;
    line.answer = [](MemoryLine& l, const std::vector<uint8_t>&) { l.Arrive(WithCrc({0x01, 0x83, 0x02}), 2000); };
    LinkState link;
    link.interCharTimeoutMs = 1000;
    link.responseTimeoutMs = 150;
    ModbusEngine engine(line, link);
    engine.timing.replyPauseMs = 0;
    EXPECT_EQ(engine.ReadObject(1, 0x0100, 1), 1);
    EXPECT_LT(line.NowUs(), 900000);
    EXPECT_EQ(link.txCount, 3);
    EXPECT_EQ(link.errorCount, 3);
    EXPECT_EQ(link.receivedLength, 5);
    EXPECT_EQ(engine.ReplyFrame()[1], 0x83);
    EXPECT_EQ(engine.ReplyFrame()[2], 0x02);
}

}  // namespace
