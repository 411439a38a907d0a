// What the engine does when the line misbehaves: a reply that comes too late, a write
// reply that does not match its request, a port whose other end goes away, a silent
// drive, and the idle hook that runs while the engine waits.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "comm/ModbusCrc.h"
#include "model/ObjectDictionary.h"
#include "tests/model/DriveFixture.h"
#include "tests/support/MemoryLine.h"
#include "tests/support/ModbusPeer.h"
#include "tests/support/PtyBridge.h"

namespace {

// A reply delayed past the response time-out reaches the engine during the retry, and the
// retry's own answer follows it. Neither may pass for the answer to the next request.
TEST(EngineRecovery, ALateReplyIsNeverTakenForTheNextRequest) {
    LinkOnDrive d(SimFixtureOptions().WireTiming());
    const uint16_t regs[] = {0x1010, 0x1011, 0x1012, 0x1013};  // Min, Max, Boost, Nominal current
    const uint16_t values[] = {300, 2000, 2500, 1500};
    for (int i = 0; i < 4; ++i) d.Drive().SetRegister(regs[i], values[i]);
    d.Drive().AddFault(sim::FaultOn(sim::FaultKind::Delay, 0x1011, 1, 200));  // timeout is 150 ms
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(ReadObject(1, regs[i], 1), 0) << i;
            EXPECT_EQ(Link().lastValue, values[i]) << "register " << std::hex << regs[i];
        }
    }
}

// A drive that is slow twice in a row: the retry reaches it while it is still busy with
// the first request, and its answer to the retry comes as late again, after a silence
// longer than the response time-out. It must not pass for the answer to the next request.
TEST(EngineRecovery, TwoLateRepliesInARowAreNeverTakenForTheNextRequest) {
    LinkOnDrive d(SimFixtureOptions().WireTiming());
    const uint16_t regs[] = {0x1010, 0x1011, 0x1012, 0x1013};  // Min, Max, Boost, Nominal current
    const uint16_t values[] = {300, 2000, 2500, 1500};
    for (int i = 0; i < 4; ++i) d.Drive().SetRegister(regs[i], values[i]);
    d.Drive().AddFault(sim::FaultOn(sim::FaultKind::Delay, 0x1011, 2, 225));  // time-out 150 ms
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ReadObject(1, regs[i], 1), 0) << i;
        EXPECT_EQ(Link().lastValue, values[i]) << "register " << std::hex << regs[i];
    }
}

// A line in memory that answers every request with the same bytes.
struct CannedLine : MemoryLine {
    std::vector<uint8_t> reply;
    CannedLine() {
        answer = [this](MemoryLine& line, const std::vector<uint8_t>&) {
            line.Clear();
            line.Arrive(reply);
        };
    }
    int Writes() const { return int(written.size()); }
};

struct WriteReplyCase {
    const char* what;
    std::vector<uint8_t> reply;  // without CRC
    bool fixCrc;                 // append a correct CRC (else the last two bytes are taken as is)
    bool accepted;
};

// Function 16 to register 0x1000, one register (request 01 10 10 00 00 01 02 ...).
TEST(EngineRecovery, AWriteReplyMustRepeatTheRequestWholeWithItsOwnCrc) {
    const WriteReplyCase cases[] = {
        {"the echo", {0x01, 0x10, 0x10, 0x00, 0x00, 0x01}, true, true},
        {"wrong count after a zero byte", {0x01, 0x10, 0x10, 0x00, 0x00, 0x05}, true, false},
        {"other register", {0x01, 0x10, 0x10, 0x01, 0x00, 0x01}, true, false},
        {"other node", {0x02, 0x10, 0x10, 0x00, 0x00, 0x01}, true, false},
        {"other function", {0x01, 0x06, 0x10, 0x00, 0x00, 0x01}, true, false},
        {"bad CRC", {0x01, 0x10, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00}, false, false},
        {"exception", {0x01, 0x90, 0x02}, true, false},
    };
    for (const auto& c : cases) {
        CannedLine line;
        line.reply = c.reply;
        if (c.fixCrc) {
            line.reply.resize(line.reply.size() + 2);
            AppendModbusCrc(line.reply.data(), line.reply.size() - 2);
        }
        LinkState link;
        link.interCharTimeoutMs = 20;
        ModbusEngine engine(line, link);
        const uint32_t value = 7;
        EXPECT_EQ(engine.WriteObject(1, 0x1000, 1, &value) == 0, c.accepted) << c.what;
        EXPECT_EQ(line.Writes(), c.accepted ? 1 : kMaxAttempts) << c.what;
    }
    // Function 6: the value is part of what the reply repeats.
    CannedLine line;
    line.reply = {0x01, 0x06, 0x42, 0x01, 0x25, 0x31, 0, 0};
    AppendModbusCrc(line.reply.data(), 6);
    LinkState link;
    ModbusEngine engine(line, link);
    const uint16_t reset = 0x2530;
    EXPECT_EQ(engine.WriteRegister(1, 0x4201, &reset), 1);
}

TEST(EngineRecovery, AHungUpPortEndsTheExchangeAtOnceAndSaysSo) {
    int master = -1, slave = -1;
    char name[64] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    TSerial port;
    LinkState link;
    ModbusEngine engine(port, link);
    ASSERT_EQ(engine.OpenPort(name, 57600, 0), 0) << port.LastErrorText();
    ::close(slave);
    ::close(master);  // the adapter is pulled
    link.responseTimeoutMs = 1500;
    EXPECT_EQ(engine.ReadObject(1, 0x4000, 2), 1);
    EXPECT_EQ(link.portLost, 1);
    EXPECT_TRUE(LinkSeemsDead(link));
    EXPECT_EQ(link.txCount, 1);  // no retries on a port that is gone
    EXPECT_NE(LinkLostText(link, port).find(std::string("The serial port ") + name + " was lost"), std::string::npos);
    engine.ClosePort();
}

TEST(EngineRecovery, SilentExchangesAreCountedAndAnyAnswerResetsTheCount) {
    PtyBridge bridge;
    LibModbusSlave slave(bridge.PeerPath(), 1, 0x1000, 0x4000);
    TSerial port;
    LinkState link;
    ModbusEngine engine(port, link);
    link.interCharTimeoutMs = 20;
    link.responseTimeoutMs = 60;
    engine.timing.settleQuietMs = 10;
    ASSERT_EQ(engine.OpenPort(bridge.ToolPath(), 57600, 0), 0);
    bridge.Queue({PtyBridge::Action::Drop, 0}, 3);
    EXPECT_EQ(engine.ReadObject(1, 0x1000, 1), 1);
    EXPECT_EQ(link.silentExchanges, 1);
    EXPECT_FALSE(LinkSeemsDead(link));
    // The next read first listens for late answers to those requests; to a drive that
    // stayed silent all that while it goes out once.
    const int seen = bridge.RequestsSeen();
    bridge.Queue({PtyBridge::Action::Drop, 0}, 1);
    EXPECT_EQ(engine.ReadObject(1, 0x1000, 1), 1);
    EXPECT_TRUE(LinkSeemsDead(link));
    EXPECT_EQ(bridge.RequestsSeen(), seen + 1);
    // A garbled answer is still an answer: the drive is there.
    bridge.Queue({PtyBridge::Action::BadCrc, 0}, 3);
    EXPECT_EQ(engine.ReadObject(1, 0x1000, 1), 1);
    EXPECT_EQ(link.silentExchanges, 0);
    EXPECT_EQ(engine.ReadObject(1, 0x1000, 1), 0);
}

// While the engine waits, the idle hook runs (the desktop tool paints there); anything it
// runs that tries to talk to the drive is refused without touching the line.
TEST(EngineRecovery, TheIdleHookRunsDuringWaitsAndCannotStartAnotherExchange) {
    PtyBridge bridge;
    LibModbusSlave slave(bridge.PeerPath(), 1, 0x1000, 0x4000);
    slave.Register(0x1000) = 42;
    TSerial port;
    LinkState link;
    ModbusEngine engine(port, link);
    link.interCharTimeoutMs = 20;
    link.responseTimeoutMs = 500;
    ASSERT_EQ(engine.OpenPort(bridge.ToolPath(), 57600, 0), 0);
    int calls = 0;
    int nested = -1;
    SetLinkIdleHook([&] {
        ++calls;
        EXPECT_TRUE(LinkIsBusy());
        nested = engine.ReadObject(1, 0x1001, 1);
    });
    bridge.Queue({PtyBridge::Action::Delay, 150}, 1);
    EXPECT_EQ(engine.ReadObject(1, 0x1000, 1), 0);
    SetLinkIdleHook({});
    EXPECT_EQ(link.lastValue, 42u);
    EXPECT_GE(calls, 3);  // every 20 ms of the 150 ms wait
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(bridge.RequestsSeen(), 1);
    EXPECT_EQ(link.txCount, 1);
    EXPECT_FALSE(LinkIsBusy());
}

TEST(EngineRecovery, CountersWrapInsteadOfOverflowing) {
    CannedLine line;
    LinkState link;
    link.offline = 1;
    link.txCount = INT32_MAX;
    ModbusEngine engine(line, link);
    EXPECT_EQ(engine.ReadObject(1, 0x4000, 1), 0);
    EXPECT_EQ(link.txCount, INT32_MIN);
}

}  // namespace
