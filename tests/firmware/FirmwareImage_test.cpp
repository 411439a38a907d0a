// The image file: size checks before anything is opened, the checksum word, and the
// checks that choose and vet an image for a drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/firmware/FirmwareFixture.h"
#include "tests/support/TestFiles.h"

namespace {

TEST(FirmwareImage, OnlyRegularFilesOfTheImageSizeAreOpened) {
    TestFolder dir("fw-image");
    struct Case {
        std::size_t size;
        FirmwareLoad expected;
    };
    for (Case c : {Case{57345, FirmwareLoad::WrongSize}, {57347, FirmwareLoad::WrongSize}, {0, FirmwareLoad::WrongSize},
                   {57346, FirmwareLoad::Ok}}) {
        const std::string path = dir.Path("f" + std::to_string(c.size) + ".ebi");
        WriteBytes(path, std::vector<uint8_t>(c.size, 0x5A));
        FirmwareImage image;
        image.bytes.fill(0x77);
        int waits = 0;
        EXPECT_EQ(LoadFirmwareImage(path, image, [&](int) { ++waits; }), c.expected) << c.size;
        EXPECT_EQ(waits, 0);
        EXPECT_EQ(image.Loaded(), c.expected == FirmwareLoad::Ok);
        // A refused file leaves no earlier image behind.
        EXPECT_EQ(image.bytes[100], c.expected == FirmwareLoad::Ok ? 0x5A : 0);
    }
    // A FIFO would block an open, a folder cannot be read: both are refused unopened.
    const std::string fifo = dir.Path("pipe.ebi");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FirmwareImage image;
    EXPECT_EQ(LoadFirmwareImage(fifo, image), FirmwareLoad::WrongSize);
    EXPECT_EQ(LoadFirmwareImage(dir.Dir().string(), image), FirmwareLoad::WrongSize);
    EXPECT_EQ(LoadFirmwareImage(dir.Path("missing.ebi"), image), FirmwareLoad::WrongSize);
}

TEST(FirmwareImage, ChecksumIsTheLastWordLittleEndian) {
    TestFolder dir("fw-checksum");
    std::vector<uint8_t> bytes = PatternFile(3);
    bytes[57344] = 0x34;
    bytes[57345] = 0x12;
    const std::string path = dir.Path("ZRB04_402.ebi");
    WriteBytes(path, bytes);
    FirmwareImage image;
    uint16_t checksum = 0;
    ASSERT_EQ(LoadFirmwareImage(path, image, checksum), 0);
    EXPECT_EQ(checksum, 0x1234);
    EXPECT_EQ(ChecksumText(checksum), "1234");
    EXPECT_EQ(ChecksumText(0xABC), "0ABC");
    EXPECT_EQ(image.lastWordIndex, 28671);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.bytes.begin()));
    WriteBytes(path, std::vector<uint8_t>(57345));
    EXPECT_EQ(LoadFirmwareImage(path, image, checksum), 1);
}

// The drive's checksum of an image is the sum of its little-endian words, so a pattern
// file's own checksum word is what the virtual drive reports after programming it.
TEST(FirmwareImage, ChecksumOfTheImageWords) {
    std::vector<uint8_t> image(drive::kFirmwareImageBytes, 0);
    EXPECT_EQ(drive::FirmwareChecksum(image), 0);
    image[0] = 0x01;  // word 0x0001
    image[3] = 0x02;  // word 0x0200
    EXPECT_EQ(drive::FirmwareChecksum(image), 0x0201);
    std::fill(image.begin(), image.end(), 0xFF);  // 28672 x 0xFFFF wraps to 0x9000
    EXPECT_EQ(drive::FirmwareChecksum(image), uint16_t(28672u * 0xFFFFu));
}

TEST(FirmwareImage, NameMustStartLikeTheDrivesFirmwareText) {
    struct Case {
        const char* path;
        const char* text;
        bool suits;
    };
    for (Case c : {Case{"/fw/ZRB04_402.ebi", "ZRB04_4 V3.10", true}, {"ZRB04_402.ebi", "ZRB04_499", true},
                   {"/fw/ZRB05_402.ebi", "ZRB04_4 V3.10", false}, {"/ZRB04_4/x.ebi", "ZRB04_4", false},
                   {"/fw/ZRB04_402.ebi", "", false}, {"/fw/ZRB.ebi", "ZRB04_4", false}}) {
        EXPECT_EQ(FirmwareNameSuitsDrive(c.path, c.text), c.suits) << c.path << " / " << c.text;
    }
}

TEST(FirmwareImage, FilterFollowsTheSystemCode) {
    struct Case {
        const char* code;
        int index;
    };
    for (Case c : {Case{"VJ4012-A", 2}, {"TQRWA180", 1}, {"TQRWx180-B", 1}, {"VJRWA180", 2}, {"TQRWA170", 0},
                   {"TQ", 0}, {"", 0}, {"LN4C-B180", 0}}) {
        EXPECT_EQ(FirmwareFilterIndex(c.code), c.index) << c.code;
    }
}

}  // namespace
