// The engine against libmodbus as an independent slave, through a pty bridge that can
// drop, corrupt, cut, delay or re-address the slave's replies.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "comm/Modbus.h"
#include "comm/ModbusCrc.h"
#include "common/Clock.h"
#include "drive/Registers.h"
#include "tests/support/ModbusPeer.h"
#include "tests/support/PtyBridge.h"

namespace {

using Action = PtyBridge::Action;

// Each test gets a fresh pty bridge with a libmodbus slave at node 1 on its peer end, built with
// the bounds 0x1000 and 0x4000. The engine opens the tool end at 57,600 bit/s and waits 20 ms
// between characters and 150 ms for a reply.
class EngineTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not the order of this list: the bridge
    // comes before the slave that uses its PeerPath, and the port and link come before the engine
    // built on them.
    EngineTest() : slave(bridge.PeerPath(), 1, 0x1000, 0x4000), engine(port, link) {
        link.interCharTimeoutMs = 20;
        link.responseTimeoutMs = 150;
        // The 600 ms flash wait sits well above the 150 ms response time-out, so a 300 ms delay
        // can tell the two apart. The 5 ms echo wait keeps each byte's echo check short.
        engine.timing.flashFirstByteMs = 600;
        engine.timing.echoByteTimeoutMs = 5;
        // A constructor cannot use a fatal gtest assertion, so a failed open is reported with
        // EXPECT, and the test body then runs against a closed port.
        EXPECT_EQ(engine.OpenPort(bridge.ToolPath(), 57600, 0), 0) << port.LastErrorText();
    }

    // Copies the last request the engine framed, CRC included, so tests can compare its exact
    // bytes.
    std::vector<uint8_t> Request() const {
        return {engine.RequestFrame(), engine.RequestFrame() + engine.RequestLength()};
    }

    PtyBridge bridge;
    LibModbusSlave slave;
    TSerial port;
    LinkState link;
    ModbusEngine engine;
};

// Traced: 01 03 00 00 00 01 gives 0x840A, and the two bytes are appended 0x84 then 0x0A, after
// which the frame checks as matching.
TEST(ModbusCrc, KnownVector) {
    uint8_t frame[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(ModbusCrc(frame, 6), 0x840A);
    AppendModbusCrc(frame, 6);
    EXPECT_EQ(frame[6], 0x84);
    EXPECT_EQ(frame[7], 0x0A);
    EXPECT_TRUE(ModbusCrcMatches(frame, 6));
}

TEST_F(EngineTest, ReadsOneTwoAndManyRegisters) {
    slave.Register(0x4000) = 0x1234;
    slave.Register(0x4010) = 0x0000;
    slave.Register(0x4011) = 0x3039;
    ASSERT_EQ(engine.ReadObject(1, 0x4000, 1), 0);
    EXPECT_EQ(link.lastValue, 0x1234u);
    // The CRC 91 CA is fixed by the bytes before it, so the whole eight-byte request is compared.
    EXPECT_EQ(Request(), (std::vector<uint8_t>{0x01, 0x03, 0x40, 0x00, 0x00, 0x01, 0x91, 0xCA}));

    // Two registers form one value, high word first: 0x0000 then 0x3039 gives 0x00003039, which is
    // 12345.
    ASSERT_EQ(engine.ReadObject(1, 0x4010, 2), 0);
    EXPECT_EQ(link.lastValue, 12345u);

    // Sixteen registers: 32 bytes in wire order, then zeros; lastValue untouched.
    link.dataArea.fill(0xEE);
    // Register i holds the bytes 'A'+2i and 'B'+2i, so the data area should read 'A', 'B', 'C',
    // ... in wire order. Byte 31 is the low byte of register 15, 'B'+30.
    for (int i = 0; i < 16; ++i) slave.Register(uint16_t(0x4088 + i)) = uint16_t(('A' + 2 * i) << 8 | ('B' + 2 * i));
    ASSERT_EQ(engine.ReadObject(1, 0x4088, 16), 0);
    EXPECT_EQ(link.lastValue, 12345u);
    EXPECT_EQ(link.dataArea[0], 'A');
    EXPECT_EQ(link.dataArea[1], 'B');
    EXPECT_EQ(link.dataArea[31], 'B' + 30);
    for (int i = 32; i < 256; ++i) ASSERT_EQ(link.dataArea[std::size_t(i)], 0) << i;
    // 37 = node + function + byte count + 32 data bytes + 2 CRC bytes. Three reads with no retries
    // give three transmissions and no errors.
    EXPECT_EQ(link.receivedLength, 37);
    EXPECT_EQ(link.txCount, 3);
    EXPECT_EQ(link.errorCount, 0);
}

TEST_F(EngineTest, WritesLayOutValuesHighByteFirst) {
    const uint32_t reset = drive::kCmdResetDrive;
    ASSERT_EQ(engine.WriteObject(1, 0x4201, 1, &reset), 0);
    // The last two bytes are taken from the request itself, so only the layout before the CRC is
    // checked: 0x2530 goes out as 25 30, and the slave stores 9520.
    EXPECT_EQ(Request(), (std::vector<uint8_t>{0x01, 0x10, 0x42, 0x01, 0x00, 0x01, 0x02, 0x25, 0x30,
                                               Request()[9], Request()[10]}));
    EXPECT_EQ(slave.Register(0x4201), 9520);

    // StoreParameters returns false here on success. Its 13-byte request writes two registers at
    // 0x2300 with a byte count of 4, and its four data bytes land as 0x6576 and 0x6173.
    ASSERT_FALSE(engine.StoreParameters(1));
    const auto store = Request();
    ASSERT_EQ(store.size(), 13u);
    EXPECT_EQ(std::vector<uint8_t>(store.begin() + 2, store.begin() + 11),
              (std::vector<uint8_t>{0x23, 0x00, 0x00, 0x02, 0x04, 0x65, 0x76, 0x61, 0x73}));
    EXPECT_EQ(slave.Register(0x2300), 0x6576);
    EXPECT_EQ(slave.Register(0x2301), 0x6173);

    const float f = 10.0f;
    // The float's bits 0x41200000 are split high word first into 0x4120 and 0x0000.
    ASSERT_EQ(engine.WriteObject(1, 0x2246, 2, &f), 0);
    EXPECT_EQ(slave.Register(0x2246), 0x4120);
    EXPECT_EQ(slave.Register(0x2247), 0x0000);

    const uint16_t one = 0xBEEF;
    ASSERT_EQ(engine.WriteRegister(1, 0x1202, &one), 0);
    EXPECT_EQ(slave.Register(0x1202), 0xBEEF);
    // A single 16-bit register written through WriteRegister goes out as function 6.
    EXPECT_EQ(Request()[1], 0x06);
    EXPECT_EQ(link.errorCount, 0);
}

// Node 0 gets no reply, so the write returns well within the 2 s response time-out and nothing is
// received.
TEST_F(EngineTest, BroadcastWriteDoesNotWait) {
    const uint32_t v = 7;
    link.responseTimeoutMs = 2000;
    const int64_t start = clk::NowUs();
    ASSERT_EQ(engine.WriteObject(0, 0x1202, 1, &v), 0);
    EXPECT_LT(clk::NowUs() - start, 1000000);
    EXPECT_EQ(link.receivedLength, 0);
}

// A re-addressed echo is refused and the write retried: two transmissions, one error. With single
// try the same fault costs just one more transmission and the write fails.
TEST_F(EngineTest, WriteEchoCheckAndRetries) {
    const uint32_t v = 3;
    bridge.Queue({Action::OtherNode, 5}, 1);
    EXPECT_EQ(engine.WriteObject(1, 0x1202, 1, &v), 0);
    EXPECT_EQ(link.txCount, 2);
    EXPECT_EQ(link.errorCount, 1);
    link.singleTry = 1;
    bridge.Queue({Action::OtherNode, 5}, 1);
    EXPECT_EQ(engine.WriteObject(1, 0x1202, 1, &v), 1);
    EXPECT_EQ(link.txCount, 3);
}

// With single try, a write to 0x4062 under the same 300 ms delay fails within its one attempt.
TEST_F(EngineTest, FlashControlWaitsLongForTheFirstByte) {
    const uint16_t v = 1;
    // 300 ms is past the response time-out (150 ms) but within the flash wait (600 ms).
    bridge.Queue({Action::Delay, 300}, 1);
    EXPECT_EQ(engine.WriteRegister(1, drive::kRegFlashControl, &v), 0);
    EXPECT_EQ(link.errorCount, 0);
    bridge.Queue({Action::Delay, 300}, 1);
    link.singleTry = 1;
    EXPECT_EQ(engine.WriteRegister(1, 0x4062, &v), 1);
}

// The bridge echoes every byte back, and the engine discards the echo of its own request before it
// reads the reply.
TEST_F(EngineTest, EchoSuppressionDiscardsTheLocalEcho) {
    slave.Register(0x1011) = 77;
    bridge.SetEchoAll(true);
    link.echoSuppression = 1;
    engine.timing.echoByteTimeoutMs = 50;
    EXPECT_EQ(engine.ReadObject(1, 0x1011, 1), 0);
    EXPECT_EQ(link.lastValue, 77u);
    EXPECT_EQ(link.errorCount, 0);

    // Full duplex with suppression on: every byte sent costs its echo wait.
    bridge.SetEchoAll(false);
    engine.timing.echoByteTimeoutMs = 5;
    const int64_t start = clk::NowUs();
    EXPECT_EQ(engine.ReadObject(1, 0x1011, 1), 1) << "the first reply bytes are eaten as echo";
    // The lower bound is 20,000 µs: half of the eight request bytes, each waiting 5 ms for an echo
    // that never comes.
    EXPECT_GE(clk::NowUs() - start, 8 * 5000 / 2);
}

// Offline, nothing goes on the wire, yet reads succeed and clear lastValue and the whole data
// area. The counters still count the two exchanges, with no errors.
TEST(EngineOffline, SucceedsWithoutTrafficAndZeroesTheData) {
    TSerial port;  // never opened
    LinkState link;
    ModbusEngine engine(port, link);
    const std::string logPath = ::testing::TempDir() + "offline_log.txt";
    ASSERT_TRUE(engine.OpenTrafficLog(logPath));
    link.offline = 1;
    link.lastValue = 99;
    link.dataArea.fill(0x55);
    EXPECT_EQ(engine.ReadObject(1, 0x4088, 16), 0);
    EXPECT_EQ(link.lastValue, 0u);
    for (uint8_t b : link.dataArea) ASSERT_EQ(b, 0);
    const uint32_t v = 1;
    EXPECT_EQ(engine.WriteObject(1, 0x1202, 1, &v), 0);
    EXPECT_EQ(link.txCount, 2);
    EXPECT_EQ(link.errorCount, 0);
    engine.CloseTrafficLog();

    std::ifstream in(logPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(text.rfind("--TQR DEVURI ZEVUZER COMMUNICATION LOG FILE--\r\n\r\n", 0), 0u);
    // The TX line of an offline read is logged with its stamp in brackets, while no RX line ever
    // appears.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[ {0,5}\d{1,6}\] TX: 01 03 40 88 00 10 [0-9A-F]{2} [0-9A-F]{2} \r\n)")));
    EXPECT_EQ(text.find("RX"), std::string::npos);
}

TEST_F(EngineTest, TrafficLogLines) {
    const std::string logPath = ::testing::TempDir() + "traffic_log.txt";
    ASSERT_TRUE(engine.OpenTrafficLog(logPath));
    slave.Register(0x4000) = 0x1234;
    ASSERT_EQ(engine.ReadObject(1, 0x4000, 1), 0);
    link.singleTry = 1;
    bridge.Queue({Action::Drop, 0}, 1);
    EXPECT_EQ(engine.ReadObject(1, 0x4000, 1), 1);
    bridge.Queue({Action::Truncate, 4}, 1);
    EXPECT_EQ(engine.ReadObject(1, 0x4000, 1), 1);
    engine.CloseTrafficLog();

    std::ifstream in(logPath, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The ten lines are the header and a blank line, the good read's TX and RX, then TX, no
    // response and FAILED for the dropped reply, then TX, the cut reply and FAILED for the
    // truncated one.
    ASSERT_EQ(lines.size(), 10u);
    const std::string stamp = R"(\[ *\d+\])";
    auto matches = [&](const std::string& line, const std::string& rest) {
        return std::regex_match(line, std::regex(stamp + rest + "\r"));
    };
    EXPECT_TRUE(matches(lines[2], " TX: 01 03 40 00 00 01 91 CA ")) << lines[2];
    EXPECT_TRUE(matches(lines[3], R"( RX: 01 03 02 12 34 [0-9A-F]{2} [0-9A-F]{2} )")) << lines[3];
    EXPECT_TRUE(matches(lines[5], "!RX: !!NO RESPONSE!!")) << lines[5];
    EXPECT_TRUE(matches(lines[6], "!FAILED: no answer from the drive")) << lines[6];
    // The truncation kept four bytes, so the failed read logs 01 03 02 12.
    EXPECT_TRUE(matches(lines[8], "!RX: 01 03 02 12 ")) << lines[8];
    EXPECT_TRUE(matches(lines[9], "!FAILED: the reply stopped short")) << lines[9];
    EXPECT_EQ(lines[2].substr(0, 8).size(), 8u);  // "[%6d]"
}

// CaptureRx reads nothing unless a traffic log is open. Here the request is written past the
// engine with a freshly computed CRC, and the slave's unclaimed answer is logged as Captured RX.
TEST_F(EngineTest, CaptureRxLogsStrayBytesOnlyWhileLogging) {
    engine.CaptureRx();  // not logging: reads nothing
    const std::string logPath = ::testing::TempDir() + "capture_log.txt";
    ASSERT_TRUE(engine.OpenTrafficLog(logPath));
    // A request through the bridge makes the slave answer; the engine is not collecting.
    slave.Register(0x1100) = 0xABCD;
    const uint8_t frame[8] = {0x01, 0x03, 0x11, 0x00, 0x00, 0x01, 0x80, 0xF6};
    uint8_t crcCheck[8];
    std::copy(frame, frame + 6, crcCheck);
    AppendModbusCrc(crcCheck, 6);
    port.Write(crcCheck, 8);
    engine.CaptureRx();
    engine.CloseTrafficLog();
    std::ifstream in(logPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(std::regex_search(ss.str(), std::regex(R"(\] Captured RX: 01 03 02 AB CD [0-9A-F]{2} [0-9A-F]{2} \r\n)")))
        << ss.str();
}

// A port that was never opened makes each of the three attempts time out.
TEST(EngineClosedPort, EveryExchangeTimesOut) {
    TSerial port;
    LinkState link;
    link.responseTimeoutMs = 30;
    link.interCharTimeoutMs = 10;
    ModbusEngine engine(port, link);
    EXPECT_EQ(engine.ReadObject(1, 0x4000, 1), 1);
    EXPECT_EQ(link.txCount, 3);
    EXPECT_EQ(link.errorCount, 3);
    // Counts of 0 and 126 are refused before any transmission, so txCount stays at 3.
    EXPECT_EQ(engine.ReadObject(1, 0x4000, 0), 1);
    EXPECT_EQ(engine.ReadObject(1, 0x4000, 126), 1);
    EXPECT_EQ(link.txCount, 3) << "impossible counts are refused without traffic";
}

}  // namespace
