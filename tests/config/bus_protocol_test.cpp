// Single requests by hand, with the frames as the protocol test shows them.
#include <gtest/gtest.h>

#include "comm/ModbusCrc.h"
#include "common/Clock.h"
#include "config/ProtocolTest.h"
#include "tests/config/bus_fixture.h"

namespace {

// The frame with its CRC, as " 01 03 ..." .
std::string Framed(std::vector<uint8_t> bytes) {
    const std::size_t n = bytes.size();
    // Growing the vector before the CRC goes on gives the two CRC bytes room after the first n, so
    // the hex text shows all n + 2 bytes.
    bytes.resize(n + 2);
    AppendModbusCrc(bytes.data(), n);
    return ProtocolHex(bytes.data(), int(bytes.size()));
}

TEST(ProtocolTest, EachFunctionShowsItsRequestAndReply) {
    BusFixture f({BusDrive{.node = 1}});
    auto& drive = f.bus.Drive();
    // Known values to read back: 0x01F4 shows as 500, and 0xFFFFFFFE across two registers shows
    // signed as -2.
    drive.SetRegister(0x1010, 0x01F4);
    drive.SetRegister32(0x1015, 0xFFFFFFFE);

    struct Case {
        ProtocolRequest request;
        // tx and rx are the expected frames as hex text; value is the shown reading, empty for
        // writes.
        std::string tx, rx, value;
    } cases[] = {
        {{ProtocolFunction::Read, 1, 0x1010, 1, 0}, Framed({1, 3, 0x10, 0x10, 0, 1}), Framed({1, 3, 2, 0x01, 0xF4}),
         "500 (1F4H)"},
        {{ProtocolFunction::Read, 1, 0x1015, 2, 0}, Framed({1, 3, 0x10, 0x15, 0, 2}),
         Framed({1, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE}), "-2 (FFFFFFFEH)"},
        // A single-register write sends the low 16 bits whatever the count says.
        {{ProtocolFunction::WriteOne, 1, 0x1010, 2, 0xFF}, Framed({1, 6, 0x10, 0x10, 0, 0xFF}),
         Framed({1, 6, 0x10, 0x10, 0, 0xFF}), ""},
        {{ProtocolFunction::WriteMany, 1, 0x1015, 2, 0xFF}, Framed({1, 0x10, 0x10, 0x15, 0, 2, 4, 0, 0, 0, 0xFF}),
         Framed({1, 0x10, 0x10, 0x15, 0, 2}), ""},
        {{ProtocolFunction::WriteMany, 1, 0x1010, 1, 0x1234}, Framed({1, 0x10, 0x10, 0x10, 0, 1, 2, 0x12, 0x34}),
         Framed({1, 0x10, 0x10, 0x10, 0, 1}), ""},
    };
    // The cases run in order on one drive, so the later write to 0x1010 (0x1234) replaces the
    // earlier 0xFF.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tx);
        const ProtocolExchange x = SendProtocolRequest(f.engine, c.request);
        EXPECT_TRUE(x.ok);
        EXPECT_EQ(x.tx, c.tx);
        EXPECT_EQ(x.rx, c.rx);
        EXPECT_EQ(x.value, c.value);
    }
    EXPECT_EQ(drive.Register(0x1010), 0x1234);
    // The two-register write of 0xFF sets the high word to 0 and the low word to 0xFF.
    EXPECT_EQ(drive.Register32(0x1015), 0xFFu);
}

TEST(ProtocolTest, NoAnswerShowsNoReplyAndABroadcastIsNotAnswered) {
    BusFixture f({BusDrive{.node = 1}});
    // A good exchange first, so a stale reply would show.
    ASSERT_TRUE(SendProtocolRequest(f.engine, {ProtocolFunction::Read, 1, 0x1010, 1, 0}).ok);

    // A short wait keeps the request to the empty node quick to fail.
    f.link.responseTimeoutMs = 100;
    const ProtocolExchange silent = SendProtocolRequest(f.engine, {ProtocolFunction::Read, 7, 0x1010, 1, 0});
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.tx, Framed({7, 3, 0x10, 0x10, 0, 1}));
    EXPECT_EQ(silent.rx, "");

    // Node 0 is the broadcast address: the exchange is ok with no reply bytes at all.
    const ProtocolExchange broadcast = SendProtocolRequest(f.engine, {ProtocolFunction::WriteOne, 0, 0x1010, 1, 42});
    EXPECT_TRUE(broadcast.ok);
    EXPECT_EQ(broadcast.rx, "");
    // The drive executes it in its own time.
    for (int i = 0; i < 100 && f.bus.Drive().Register(0x1010) != 42; ++i) clk::WaitUs(5000);
    EXPECT_EQ(f.bus.Drive().Register(0x1010), 42);
}

TEST(ProtocolTest, ValueAndIndexFields) {
    struct {
        const char* text;
        std::optional<uint32_t> value;
    } values[] = {{"FFH", 0xFFu}, {"ffh", 0xFFu}, {"500", 500u}, {"-1", 0xFFFFFFFFu}, {"FFFFFFFFH", 0xFFFFFFFFu},
                  {"-2147483648", 0x80000000u}, {"2147483648", std::nullopt}, {"123456789H", std::nullopt},
                  {"H", std::nullopt}, {"12X", std::nullopt}, {"1.5", std::nullopt}, {"", std::nullopt}};
    // Hex takes an H suffix in either case, negative decimals wrap to 32-bit two's complement, and
    // anything beyond 32 bits, fractions or stray letters give no value.
    for (const auto& v : values) EXPECT_EQ(ParseProtocolValue(v.text), v.value) << v.text;

    struct {
        const char* text;
        std::optional<uint16_t> index;
    } indices[] = {{"0000", 0}, {"40b8", 0x40B8}, {" 2300 ", 0x2300}, {"12345", std::nullopt},
                   {"G1", std::nullopt}, {"", std::nullopt}};
    // An index is up to four hex digits with no suffix; spaces around it are allowed.
    for (const auto& i : indices) EXPECT_EQ(ParseProtocolIndex(i.text), i.index) << i.text;
}

}  // namespace
