// The three CAM file formats: byte layout, round trips and refusals that change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

#include "cam/CamFiles.h"
#include "tests/cam/CamTempDir.h"

namespace {

namespace fs = std::filesystem;

using CamFileDir = CamTempDir;

// A document with every field set to something that shows in the bytes.
CamData Sample() {
    CamData cam;
    cam.settings.CamFlags = 0xA53F;
    cam.settings.CAM_Cfg_Num_Plates = 12;
    cam.settings.CAM_Cfg_Enc_PPR = 4000;
    cam.settings.tableScale = 90.0f;
    cam.settings.CAM_HOMING_OFFSET = -1.5f;
    cam.settings.CAM_JOG_VELOCITY = -7;
    cam.pointCount = 2;
    cam.points[0] = {30, CamLinear, 12.5f, 0};
    cam.points[1] = {90, CamSCurve, -45.0f, 0};
    // Slot 5 lies beyond pointCount 2 and holds an interpolation of 99 and a NaN position; the
    // byte checks below show such a slot is written as it is.
    cam.points[5] = {7, 99, std::nanf(""), 0xDEADBEEF};  // a dead slot keeps what it holds
    for (int i = 0; i < kCamTableSize; ++i) cam.table[std::size_t(i)] = i * 0.1;
    return cam;
}

// Little-endian read of four bytes at `at`, e.g. 00 00 B4 42 gives 0x42B40000.
uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(CamFileDir, BinaryLayoutIsTheDocumentAfterTheSignature) {
    const std::vector<uint8_t> b = CamFileBytes(Sample());
    // The layout: a 21-byte signature, settings from 21, the point count at 217, point slots of 16
    // bytes from 221 and 361 doubles from 5981. That makes 360 slots, since 221 + 16 * 360 = 5981,
    // and a size of 5981 + 361 * 8 = 8869.
    ASSERT_EQ(b.size(), 8869u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 21), std::string("ZAR CAM EDITOR V1.0\n\0", 21));
    EXPECT_EQ(b[21], 0x3F);
    EXPECT_EQ(b[22], 0xA5);
    EXPECT_EQ(Le32(b, 29), 12u);
    EXPECT_EQ(Le32(b, 33), 4000u);
    EXPECT_EQ(Le32(b, 37), 0x42B40000u);  // 90.0f
    EXPECT_EQ(Le32(b, 41), 0xBFC00000u);  // -1.5f
    // Sample sets neither of these two values, so they come from a default CamData's settings.
    EXPECT_EQ(Le32(b, 45), 0x45610000u);  // 3600.0f
    EXPECT_EQ(Le32(b, 53), 500u);
    EXPECT_EQ(Le32(b, 85), uint32_t(-7));
    EXPECT_EQ(Le32(b, 217), 2u);
    // Point 2 begins at 221 + 16: its angle, then its interpolation (CamSCurve is written as 3),
    // then its position.
    EXPECT_EQ(Le32(b, 221 + 16), 90u);
    EXPECT_EQ(Le32(b, 221 + 16 + 4), 3u);
    EXPECT_EQ(Le32(b, 221 + 16 + 8), 0xC2340000u);  // -45.0f
    // The fourth field of dead slot 5, 12 bytes into its slot.
    EXPECT_EQ(Le32(b, 221 + 16 * 5 + 12), 0xDEADBEEFu);
    // Table entry 1 = 0.1: 0x3FB999999999999A, little-endian at 5981 + 8.
    EXPECT_EQ(Le32(b, 5989), 0x9999999Au);
    EXPECT_EQ(Le32(b, 5993), 0x3FB99999u);
}

// Save, load, save again: the two files must match byte for byte, so nothing is lost or normalised
// on loading.
TEST_F(CamFileDir, BinaryRoundTripIsByteExact) {
    const CamData saved = Sample();
    ASSERT_FALSE(SaveCamFile(Path("a.dkCAM"), saved));
    CamData loaded;
    ASSERT_FALSE(LoadCamFile(Path("a.dkCAM"), loaded));
    ASSERT_FALSE(SaveCamFile(Path("b.dkCAM"), loaded));
    EXPECT_EQ(Read("a.dkCAM"), Read("b.dkCAM"));
    EXPECT_EQ(loaded.settings, saved.settings);
    EXPECT_EQ(loaded.pointCount, 2);
    EXPECT_EQ(loaded.points[1], saved.points[1]);
    EXPECT_EQ(loaded.table, saved.table);
}

// Each case writes a damaged file over a document marked by table[0] = 42. A refusal must leave
// the table as it was, keep pointCount at 0 and say why under the title "System Error".
TEST_F(CamFileDir, BadBinaryFilesChangeNothingAndSayWhy) {
    const std::vector<uint8_t> good = CamFileBytes(Sample());
    // Copies the good bytes and overwrites them at offset `at`, so each case differs from a valid
    // file in one field only.
    auto with = [&](std::size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return std::string(b.begin(), b.end());
    };
    auto le32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    // The point count is read as signed: 0xFFFFFFFF is reported as -1. Setting point 2's angle to
    // 30, equal to point 1's, counts as not ascending. The table case writes +infinity as a
    // double, and the setting case writes float infinity, which also counts as not a number.
    const Case cases[] = {
        {"other signature version", with(17, {'1', '.', '1'}), "Unrecognized file format"},
        {"shorter than the signature", std::string("ZAR CAM"), "Unrecognized file format"},
        {"truncated", std::string(good.begin(), good.begin() + 5000), "5000 bytes long instead of 8869"},
        {"too long", std::string(good.begin(), good.end()) + "x", "8870 bytes"},
        {"361 points", with(217, le32(361)), "361 points"},
        {"negative count", with(217, le32(uint32_t(-1))), "-1 points"},
        {"angles not ascending", with(221 + 16, le32(30)), "point 2 (angle 30)"},
        {"angle beyond 360", with(221 + 16, le32(361)), "point 2 (angle 361)"},
        {"unknown interpolation", with(221 + 4, le32(4)), "unknown interpolation (4)"},
        {"position not a number", with(221 + 8, le32(0x7FC00000)), "point 1 has a position"},
        {"table value infinite", with(5981 + 8 * 7, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}), "CAM degree 7"},
        {"setting not a number", with(41, le32(0x7F800000)), "a setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("bad.dkCAM", c.bytes);
        CamData cam;
        cam.table[0] = 42.0;
        const auto refused = LoadCamFile(Path("bad.dkCAM"), cam);
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->text.find(c.says), std::string::npos) << refused->text;
        EXPECT_EQ(refused->title, "System Error");
        EXPECT_EQ(cam.table[0], 42.0);
        EXPECT_EQ(cam.pointCount, 0);
    }
    // A missing file and an unwritable path give fixed texts, without a reason.
    CamData cam;
    const auto missing = LoadCamFile(Path("missing.dkCAM"), cam);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text, "Unable to load file");
    const auto unwritable = SaveCamFile(Path("no/such/dir.dkCAM"), cam);
    ASSERT_TRUE(unwritable);
    EXPECT_EQ(unwritable->text, "Unable to save file");
}

// FormatCamValue writes whole numbers without a decimal point (0, 0.5, 1). Lines end in CRLF, one
// per entry: 361 lines, the last being 360 * 0.5 = 180.
TEST_F(CamFileDir, TextFileLinesAndEntries) {
    std::vector<std::string> texts;
    for (int i = 0; i < kCamTableSize; ++i) texts.push_back(FormatCamValue(i * 0.5));
    ASSERT_FALSE(SaveCamTextFile(Path("t.txt"), texts));
    const std::string content = Read("t.txt");
    EXPECT_EQ(content.substr(0, 11), "0\r\n0.5\r\n1\r\n");
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 361);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\r'), 361);
    EXPECT_EQ(content.substr(content.size() - 7), "\r\n180\r\n");
    UserMessage error;
    EXPECT_EQ(*LoadCamTextFile(Path("t.txt"), &error), texts);

    // LF alone, words after the first ignored, a blank line gives an empty text, a line
    // longer than 39 characters gives one entry only, more than 361 lines are cut.
    std::string mixed = "1.5 first\n  2,5\tsecond\r\n\n" + std::string(30, ' ') + "3.25" + std::string(30, 'x') + " 9\n4\n";
    const auto entries = CamTextEntries(mixed);
    EXPECT_EQ(entries, (std::vector<std::string>{"1.5", "2,5", "", "3.25" + std::string(30, 'x'), "4"}));
    std::string many;
    // 400 lines are cut to the first 361, so the last entry kept is "360".
    for (int i = 0; i < 400; ++i) many += std::to_string(i) + "\n";
    const auto cut = CamTextEntries(many);
    ASSERT_EQ(cut.size(), 361u);
    EXPECT_EQ(cut.back(), "360");

    const auto missing = LoadCamTextFile(Path("missing.txt"), &error);
    EXPECT_FALSE(missing);
    EXPECT_EQ(error.text, "Unable to load text file.");
}

// Every CAM reader goes through the bounded reader: a FIFO, a folder, a device or a
// huge file is refused at once with the reason, and the document stays as it was.
TEST_F(CamFileDir, EveryReaderRefusesWhatIsNotASmallRegularFile) {
    // Four inputs that are not small regular files. "zero" is a symlink to a character device, so
    // its target's type is checked. "huge" is 1 GiB, above the 1048576-byte limit.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    fs::create_symlink("/dev/zero", Path("zero"));
    { std::ofstream(Path("huge"), std::ios::binary); }
    fs::resize_file(Path("huge"), std::uintmax_t(1) << 30);  // sparse: 1 GiB that costs nothing
    struct Case {
        const char* name;
        const char* says;
    };
    const Case cases[] = {
        {"fifo", "is not a regular file"},
        {"folder", "is not a regular file"},
        {"zero", "is not a regular file"},
        {"huge", "is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CamData cam;
        cam.table.fill(4.0);
        const CamData before = cam;
        const auto binary = LoadCamFile(Path(c.name), cam);
        ASSERT_TRUE(binary);
        // rfind at 0 checks a prefix: the reason follows kCamLoadFailedMessage and ": ".
        EXPECT_EQ(binary->text.rfind(std::string(kCamLoadFailedMessage) + ": ", 0), 0u) << binary->text;
        EXPECT_NE(binary->text.find(c.says), std::string::npos) << binary->text;

        UserMessage error;
        EXPECT_FALSE(LoadCamTextFile(Path(c.name), &error));
        EXPECT_NE(error.text.find(c.says), std::string::npos) << error.text;

        std::optional<UserMessage> message;
        // The binary, text and ECAM-4 readers all refuse each input, and the document must be
        // unchanged after all three.
        EXPECT_EQ(ImportEcam4File(Path(c.name), cam, &message), 1);
        ASSERT_TRUE(message);
        EXPECT_NE(message->text.find(c.says), std::string::npos) << message->text;
        EXPECT_EQ(cam, before);
    }
}

// What a transfer takes from a CAM text file: every entry a finite number whose count of
// 1/128 degree fits the drive's scale register.
TEST(CamTextCheck, CountsGivenAndRefusedEntries) {
    // `given` counts entries up to 361, `refused` those that are empty, non-numeric, not finite or
    // out of range, and `firstRefused` is the first refused index, or -1 when none is.
    struct Case {
        std::vector<std::string> texts;
        int given, refused, firstRefused;
    };
    std::vector<std::string> full(kCamTableSize, "1,5");
    std::vector<std::string> longer(400, "2");
    // "1,5" is accepted as 1.5. 400 entries count as 361. The limit is ±16777215: 16777216 and
    // 1e30 are refused.
    const Case cases[] = {
        {{}, 0, 0, -1},
        {full, 361, 0, -1},
        {longer, 361, 0, -1},
        {{"1", "2.5", "-3"}, 3, 0, -1},
        {{"nan", "1"}, 2, 1, 0},
        {{"1", "inf", "-inf", "abc", ""}, 5, 4, 1},
        {{"16777215", "-16777215", "16777216", "1e30"}, 4, 2, 2},
    };
    for (const Case& c : cases) {
        const CamTextCheck check = CheckCamTextEntries(c.texts);
        EXPECT_EQ(check.given, c.given) << c.texts.size();
        EXPECT_EQ(check.refused, c.refused) << c.texts.size();
        EXPECT_EQ(check.firstRefused, c.firstRefused) << c.texts.size();
        // Complete only when all 361 entries are given and none is refused.
        EXPECT_EQ(check.Complete(), c.given == kCamTableSize && c.refused == 0);
    }
    EXPECT_EQ(*CheckCamTextEntries(full).values[360], 1.5);
}

// Builds an ECAM-4 import file: header, version 2.2, the multiplier, the point count, the master
// line, "CamPoints" and the values. The line end can be chosen to show that LF alone is read.
std::string Ecam4(const std::string& multiplier, int count, const std::vector<std::string>& values,
                  const std::string& eol = "\r\n") {
    std::string s = "Header=ECAM-4 Importfile" + eol + "Version=2.2" + eol + "Factor_=" + multiplier + eol +
                    "Points_=" + std::to_string(count) + eol + "Master=Deg" + eol + "CamPoints" + eol;
    for (const auto& v : values) s += v + eol;
    return s;
}

// Each value is multiplied by the factor and cut toward zero to tenths: 25.37 * 0.5 = 12.685 gives
// 12.6, and -7.19 * 0.5 = -3.595 gives -3.5. Words after a value are ignored. Entries past the
// file's points keep -1, and pointCount is untouched.
TEST_F(CamFileDir, Ecam4ImportValuesAndTheRepeatOf359) {
    CamData cam;
    cam.table.fill(-1.0);
    cam.pointCount = 1;
    Write("a.asc", Ecam4("0.5", 3, {"10", "25.37 extra", "-7.19"}, "\n"));
    std::optional<UserMessage> message;
    ASSERT_EQ(ImportEcam4File(Path("a.asc"), cam, &message), 0);
    EXPECT_EQ(cam.table[0], 50 * 0.1);
    EXPECT_EQ(cam.table[1], 126 * 0.1);   // 12.685 -> 12.6
    EXPECT_EQ(cam.table[2], -35 * 0.1);   // -3.595 -> -3.5
    EXPECT_EQ(cam.table[3], -1.0);
    EXPECT_EQ(cam.pointCount, 1);

    std::vector<std::string> v360;
    for (int i = 0; i < 360; ++i) v360.push_back(std::to_string(i));
    // With 360 values, entry 360 repeats entry 359.
    Write("b.asc", Ecam4("1", 360, v360));
    ASSERT_EQ(ImportEcam4File(Path("b.asc"), cam, &message), 0);
    EXPECT_EQ(cam.table[359], 3590 * 0.1);
    EXPECT_EQ(cam.table[360], cam.table[359]);

    v360.push_back("1000");
    v360.push_back("not even read");
    // Reading stops after 361 values even though Points_ says 500, so the line that is not a
    // number never counts as corruption; entry 360 is 1000 * 2.
    Write("c.asc", Ecam4("2", 500, v360));
    ASSERT_EQ(ImportEcam4File(Path("c.asc"), cam, &message), 0);
    EXPECT_EQ(cam.table[360], 20000 * 0.1);

    const auto before = cam.table;
    // Zero points is accepted and changes nothing.
    Write("d.asc", Ecam4("2", 0, {}));
    ASSERT_EQ(ImportEcam4File(Path("d.asc"), cam, &message), 0);
    EXPECT_EQ(cam.table, before);
}

TEST_F(CamFileDir, Ecam4RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> says;
    };
    // Each refusal gives one fixed message and leaves every table entry at 4.0. A count larger
    // than the values given counts as corrupted.
    const Case cases[] = {
        {"other header", "Header=ECAM-3 Importfile\nVersion=2.2\n", kEcam4HeaderMessage},
        {"empty file", "", kEcam4HeaderMessage},
        {"other version", "Header=ECAM-4 Importfile\nVersion=2.3\n", kEcam4VersionMessage},
        {"no CamPoints line", "Header=ECAM-4 Importfile\nVersion=2.2\nFactor_=1\nPoints_=2\n1\n2\n", kEcam4CorruptedMessage},
        {"ends part-way", Ecam4("1", 5, {"1", "2", "3"}), kEcam4CorruptedMessage},
        {"a value that is not a number", Ecam4("1", 3, {"1", "x", "3"}), kEcam4CorruptedMessage},
        {"multiplier not a number", Ecam4("abc", 1, {"1"}), kEcam4CorruptedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("bad.asc", c.content);
        CamData cam;
        cam.table.fill(4.0);
        std::optional<UserMessage> message;
        EXPECT_EQ(ImportEcam4File(Path("bad.asc"), cam, &message), 1);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text, *c.says);
        for (double v : cam.table) ASSERT_EQ(v, 4.0);
    }
    CamData cam;
    std::optional<UserMessage> message;
    // A missing file returns 1 with no message of its own.
    EXPECT_EQ(ImportEcam4File(Path("missing.asc"), cam, &message), 1);
    EXPECT_FALSE(message);  // the caller's general message is all there is
}

}  // namespace
