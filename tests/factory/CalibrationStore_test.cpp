// STORE against the virtual drive: the frames in order, the images read back, the
// guard bytes of the node and bit-rate rewrite, and what a refusal or a failed write
// leaves undone.
#include <gtest/gtest.h>

#include "factory/Calibration.h"
#include "tests/model/DriveFixture.h"

namespace {

// Runs StoreCalibration against the LinkOnDrive virtual drive. Blocks read with
// ReadCalibrationBlocks become fields through FieldsOfBlocks, are edited and then stored. The
// tests check the exact request list, the raw frame bytes, the waits recorded by Waits and the
// values read back after ResetDrive. Further cases cover a firmware text that forces the default
// values, a refused serial number that sends only the first read, and a failing register at each
// stage. Waits only records the milliseconds asked for, and no clock moves.
struct Waits {
    std::vector<int> ms;
    // The callback captures this, so the Waits object must outlive every call to it.
    WaitMs Fn() {
        return [this](int m) { ms.push_back(m); };
    }
};

TEST(CalibrationStore, WritesTheImagesThenRewritesNodeAndBitRate) {
    LinkOnDrive link;
    // The default drive's blocks decode to the values checked next, which are the starting point
    // for the edits.
    const auto blocks = ReadCalibrationBlocks(1);
    ASSERT_TRUE(blocks);
    CalibrationFields f = FieldsOfBlocks(*blocks);
    EXPECT_EQ(f.VRFH, "3.000000");
    EXPECT_EQ(f.PCODE, "0350000A");
    EXPECT_EQ(f.RNUM, "00030002");
    EXPECT_EQ(f.SENSTYPE, 2);
    EXPECT_EQ(f.AI00VOFF, "554");

    f.AVIS = "0.2";
    f.MOTTHWL = "75";
    f.SENSTYPE = 1;
    f.AI1GAIN = "0.125";
    f.AI10VOFF = "512";
    f.SNUM = "AB12345";
    f.PCODE = "0478000B";
    f.RNUM = "00040001";
    link.ClearLog();
    Waits waits;
    const StoreOutcome out = StoreCalibration(1, f, *blocks, waits.Fn());
    ASSERT_TRUE(out.ok) << (out.messages.empty() ? "" : out.messages.back().text);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].text, "Calibration values stored succesfully!");
    EXPECT_EQ(out.messages[0].title, "System Information");
    EXPECT_EQ(out.productLabel, " ZRB09 V0B");
    EXPECT_EQ(out.revisionLabel, " Mount R04 PCB-01");
    // The three waits are 500 ms each, and no other wait is asked for during the store.
    EXPECT_EQ(waits.ms, (std::vector<int>{500, 500, 500}));
    // The store reads 16 registers at 0x4088 first, writes the three images, then reads and
    // rewrites 0x40B8 and 0x40B9 one register each.
    const std::vector<Request> expected = {{3, 0x4088, 16}, {16, 0x4330, 10}, {16, 0x4270, 25}, {16, 0x4340, 12},
                                           {3, 0x40B8, 1},  {3, 0x40B9, 1},   {16, 0x40B8, 1},  {16, 0x40B9, 1}};
    EXPECT_EQ(link.Requests(), expected);
    const auto log = link.Log();
    ASSERT_EQ(log.size(), expected.size());
    // Identity image bytes in memory order: product, revision, serial.
    EXPECT_EQ(DataOf(log[1]), (std::vector<uint8_t>{0, 0, 0, 0, 0x0B, 0x00, 0x78, 0x04, 0x01, 0x00,
                                                    0x04, 0x00, 0x45, 0x23, 0xB1, 0x0A, 0, 0, 0, 0}));
    // Each rewrite puts the guard byte before the value: node 1, then the 57600 bit-rate code.
    EXPECT_EQ(DataOf(log[6]), (std::vector<uint8_t>{drive::kNodeNumberWriteGuard, 1}));
    EXPECT_EQ(DataOf(log[7]), (std::vector<uint8_t>{drive::kBitRateWriteGuard, uint8_t(drive::kBitRateCode57600)}));

    // Read back, also after a reset of the drive (no "save" was sent).
    link.Drive().ResetDrive();
    // Floats come back formatted with six decimals ("0.2" becomes "0.200000"), integers unchanged,
    // and SNUM padded to eight characters with a leading 0.
    const auto again = ReadCalibrationBlocks(1);
    ASSERT_TRUE(again);
    CalibrationFields stored = FieldsOfBlocks(*again);
    EXPECT_EQ(stored.AVIS, "0.200000");
    EXPECT_EQ(stored.MOTTHWL, "75");
    EXPECT_EQ(stored.SENSTYPE, 1);
    EXPECT_EQ(stored.AI1GAIN, "0.125000");
    EXPECT_EQ(stored.AI10VOFF, "512");
    EXPECT_EQ(stored.SNUM, "0AB12345");
    EXPECT_EQ(stored.PCODE, "0478000B");
    EXPECT_EQ(stored.RNUM, "00040001");
    // The first four bytes of the calibration block are the ones that were read, not built from
    // the fields.
    EXPECT_EQ(std::vector<uint8_t>(again->calibration.begin(), again->calibration.begin() + 4),
              std::vector<uint8_t>(blocks->calibration.begin(), blocks->calibration.begin() + 4));
    EXPECT_EQ(link.Drive().Node(), 1);
}

TEST(CalibrationStore, AZrb9BoardGetsItsDefaultsWhateverWasTyped) {
    // A firmware text ending in ZRB9H selects the Zrb9 family. StoreCalibration then overwrites
    // the typed gains in f itself, because f is passed by reference, and sets zrb9Defaults.
    LinkOnDrive link(SimFixtureOptions().Firmware("DLKFW 000 V03.10.02 ZRB9H"));
    const auto blocks = ReadCalibrationBlocks(1);
    ASSERT_TRUE(blocks);
    CalibrationFields f = FieldsOfBlocks(*blocks);
    f.AVIS = "0.5";
    f.AI0GAIN = "0.3";
    const StoreOutcome out = StoreCalibration(1, f, *blocks, [](int) {});
    ASSERT_TRUE(out.ok);
    EXPECT_TRUE(out.zrb9Defaults);
    EXPECT_EQ(f.AVIS, "0.1125");
    EXPECT_EQ(f.AI0GAIN, "0.13985");
    EXPECT_EQ(f.AI00VOFF, "563");
    const CalibrationFields stored = FieldsOfBlocks(*ReadCalibrationBlocks(1));
    EXPECT_EQ(stored.AVIS, "0.112500");
    EXPECT_EQ(stored.AI0GAIN, "0.139850");
    EXPECT_EQ(stored.AI00VOFF, "563");
    EXPECT_EQ(stored.SNUM, f.SNUM);  // the identity is the board's, not a default
}

TEST(CalibrationStore, RefusedFieldsWriteNothing) {
    LinkOnDrive link;
    const auto blocks = ReadCalibrationBlocks(1);
    ASSERT_TRUE(blocks);
    CalibrationFields f = FieldsOfBlocks(*blocks);
    f.SNUM = "FFFFFFFF";
    link.ClearLog();
    const StoreOutcome out = StoreCalibration(1, f, *blocks, [](int) {});
    EXPECT_FALSE(out.ok);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].text, "Not Valid Serial Number! Calibration procedure aborted!");
    EXPECT_EQ(out.messages[0].title, "System Error");
    // Only the first read at 0x4088 went out, because the serial number is refused before any
    // write.
    EXPECT_EQ(link.Requests(), (std::vector<Request>{{3, 0x4088, 16}}));
}

TEST(CalibrationStore, AFailedExchangeEndsItUnsuccessful) {
    struct Case {
        uint16_t failing;
        std::size_t before;  // requests before the failing one (which the engine tries 3 times)
        int writes;
        std::vector<std::string> messages;
    } cases[] = {
        {0x4088, 0, 0, {"Unable to get firmware version!", "Unable to set calibration values to drive!"}},
        {0x4330, 1, 0, {"Unable to set calibration values to drive!"}},
        {0x4340, 3, 2, {"Unable to set calibration values to drive!"}},
        {0x40B8, 4, 3, {"Unable to set calibration values to drive!"}},
    };
    for (const Case& c : cases) {
        LinkOnDrive link;
        const auto blocks = ReadCalibrationBlocks(1);
        ASSERT_TRUE(blocks);
        CalibrationFields f = FieldsOfBlocks(*blocks);
        link.ClearLog();
        link.FailRegister(c.failing);
        const StoreOutcome out = StoreCalibration(1, f, *blocks, [](int) {});
        EXPECT_FALSE(out.ok) << std::hex << c.failing;
        EXPECT_EQ(out.writes, c.writes) << std::hex << c.failing;
        // The request count is the requests before the failing one plus kMaxAttempts tries of it,
        // and nothing is sent after it. writes counts the images written before the failure: two
        // before 0x4340, all three before 0x40B8. A failed read at 0x4088 adds the firmware
        // message in front of the common one.
        EXPECT_EQ(link.Requests().size(), c.before + kMaxAttempts) << std::hex << c.failing;
        std::vector<std::string> texts;
        for (const auto& m : out.messages) texts.push_back(m.text);
        EXPECT_EQ(texts, c.messages) << std::hex << c.failing;
    }
}

}  // namespace
