/*
 * Tests for saving and loading the configuration file. SaveConfiguration writes the object value
 * cache, the aliases, the watch list and CommandsStructure as CRLF text, and LoadConfiguration
 * reads that text back into the same globals and the caller's watch vector. Each fixture test
 * starts from a cleared object model and an empty command record. Files go into a per-process
 * temporary directory that is removed afterwards. The tests pin the exact line format, a full
 * round trip, loading under the legacy table, the lenient and the refused inputs, the retry on a
 * missing file and the float text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/CommandsStructure.h"
#include "model/ConfigurationFile.h"
#include "model/ObjectDictionary.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) { return ReadFileText(p); }

void WriteAll(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        ClearObjectModel();
        CommandsStructure = {};
        // The process id keeps test processes running side by side from sharing a directory.
        dir_ = fs::temp_directory_path() / ("tqr-cfg-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        ClearObjectModel();
        CommandsStructure = {};
        fs::remove_all(dir_);
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // The lookup goes through the active table, so the reference is that object's cache row; only
    // indices present in the active table are passed here.
    static ObjectCacheEntry& Entry(int32_t index) { return ObjectValueCache[std::size_t(FindObjectRow(index))]; }

    fs::path dir_;
    std::vector<int> waits_;
    // Passed as the retry wait, it records each requested delay in milliseconds instead of
    // sleeping, so the retries can be counted.
    RetryWait countingWait_ = [this](int ms) { waits_.push_back(ms); };
};

TEST_F(ConfigFile, LinesAreByteExact) {
    // Entries are {selected, intValue, floatValue}; a row line prints the index, the hex integer,
    // the float and the selection flag.
    Entry(0x1015) = {1, 1234, 0};
    Entry(0x1010) = {0, -123, 0};
    Entry(0x0100) = {1, 0, 1.5f};
    SetAliasText(0, "Gear ratio");
    CommandsStructure.NumCmds = 2;
    CommandsStructure.AnMinSpeed = -5;
    CommandsStructure.Commands[0].SetCmd(0x104);
    CommandsStructure.Commands[0].SetPar0(500);
    CommandsStructure.Commands[1].SetCmd(0x10A);
    CommandsStructure.Commands[1].SetAccel(65535);
    CommandsStructure.Commands[1].SetVel(-4);
    CommandsStructure.Commands[1].SetParVar(0x8000);
    // The watch list becomes the two index lines right after the header.
    ASSERT_EQ(SaveConfiguration(Path("a.cfg"), {0x1015, 0x1009}), ConfigFileStatus::Ok);
    const std::string text = ReadAll(dir_ / "a.cfg");

    // Row 0 of the current table is 0x1110, so its line follows DRV_OBJ directly; its cache entry
    // was never set and prints as zeros.
    EXPECT_EQ(text.rfind("TQR MODBUS MON\r\n1015\r\n1009\r\nDRV_OBJ\r\n1110 0000 0.000000 0\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\n1015 04d2 0.000000 1\r\n"), std::string::npos);
    // A negative integer prints as 32-bit two's complement hex, so -123 gives ffffff85, while 1234
    // above gives the four-digit 04d2.
    EXPECT_NE(text.find("\r\n1010 ffffff85 0.000000 0\r\n"), std::string::npos);
    // Only user-variable rows carry a fifth field, the alias, and alias slot 0 belongs to 0x0100.
    EXPECT_NE(text.find("\r\n0100 0000 1.500000 1 Gear ratio\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n0102 0000 0.000000 0 \r\n"), std::string::npos);  // empty alias: trailing blank
    // The record line has NumCmds first and AnMinSpeed fourth. Each command line starts with the
    // hex command, so 0x10A prints as 10a, and then Par0 in decimal. Accel follows as 65535 and
    // velocity as -4 in the fifth field. ParVar comes last in 32-bit hex, where 0x8000
    // sign-extends to ffff8000.
    EXPECT_NE(text.find("\r\nSTRUCT_CMD\r\n2 0 0 -5 0 0\r\n104 500 0 0 0 0\r\n10a 0 65535 0 -4 ffff8000\r\n"),
              std::string::npos);
    // One line per row, no bare LF anywhere.
    std::size_t lf = 0, crlf = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') ++lf, crlf += (i > 0 && text[i - 1] == '\r');
    EXPECT_EQ(lf, crlf);
    // The count is the header, two watch indices, DRV_OBJ, the 145 rows of the current table,
    // STRUCT_CMD, the record line and 16 command lines; lf equal to crlf means every LF follows a
    // CR.
    EXPECT_EQ(lf, 1u + 2 + 1 + 145 + 1 + 1 + 16);
}

TEST_F(ConfigFile, RoundTripKeepsEverything) {
    Entry(0x1010) = {1, -123, 0};
    Entry(0x1015) = {0, 0x7FFFFFFF, 0};
    Entry(0x0100) = {1, 0, 1.2345678f};   // needs more than six decimals
    // A tiny negative and a near-maximum float make sure that long fixed-point texts also read
    // back.
    Entry(0x0102) = {1, 0, -3.0e-7f};
    Entry(0x0104) = {1, 0, 3.4e38f};
    Entry(0x2246) = {1, 9, 0.1f};
    SetAliasText(0, "  two  blanks inside ");  // leading blanks are not kept by the reader
    SetAliasText(17, "Speed");
    // Forty characters are cut to 32 when stored, as the check after loading shows.
    SetAliasText(63, std::string(40, 'a'));
    for (int i = 0; i < kCommandEntries; ++i) {
        CommandEntry& e = CommandsStructure.Commands[std::size_t(i)];
        e.SetCmd(uint16_t(0x100 + i));
        e.SetPar0(-1000 * i);
        e.SetAccel(uint16_t(60000 + i));
        e.SetDecel(uint16_t(i));
        e.SetVel(i % 2 ? -(i + 1) : 100 * i);
        e.SetParVar(uint16_t(i ? 0x100 + 10 + i : 0));
    }
    CommandsStructure.NumCmds = 16;
    CommandsStructure.PtrCmd = 3;
    CommandsStructure.WorkMode = 4;
    CommandsStructure.AnMinSpeed = -100;
    CommandsStructure.AnMaxSpeed = 2000;
    CommandsStructure.EgMaxSpeed = 7;
    CommandsStructure.AnMinScale = 11;  // not in the file: kept by a load
    const auto cacheBefore = ObjectValueCache;
    const auto recordBefore = CommandsStructure;
    ASSERT_EQ(SaveConfiguration(Path("b.cfg"), {0x1015, 0x0100}), ConfigFileStatus::Ok);

    // Junk in every cache row makes the comparison below prove that the load rewrites each row,
    // unselected ones included.
    ObjectValueCache.fill({1, 42, 4.2f});
    // Slot 5 was saved empty, so the load must clear this text.
    SetAliasText(5, "stale");
    CommandsStructure = {};
    // Set again after the reset, since the load leaves it alone, so that the whole-record
    // comparison below can hold.
    CommandsStructure.AnMinScale = 11;
    std::vector<int32_t> watch;
    ASSERT_EQ(LoadConfiguration(Path("b.cfg"), watch, countingWait_), ConfigFileStatus::Ok);
    EXPECT_EQ(watch, (std::vector<int32_t>{0x1015, 0x0100}));
    for (int row = 0; row < kCurrentDictionaryRows; ++row) {
        const auto& a = cacheBefore[std::size_t(row)];
        const auto& b = ObjectValueCache[std::size_t(row)];
        EXPECT_EQ(a.selected, b.selected) << row;
        EXPECT_EQ(a.intValue, b.intValue) << row;
        // Comparing the bytes requires -3.0e-7 and 3.4e38 to come back bit for bit.
        EXPECT_EQ(std::memcmp(&a.floatValue, &b.floatValue, 4), 0) << row << " " << b.floatValue;
    }
    EXPECT_EQ(AliasText(0), "two  blanks inside ");
    EXPECT_EQ(AliasText(17), "Speed");
    EXPECT_EQ(AliasText(63), std::string(32, 'a'));
    EXPECT_EQ(AliasText(5), "");
    EXPECT_EQ(CommandsStructure, recordBefore);
    // An existing file opens without any retry wait.
    EXPECT_TRUE(waits_.empty());
    // Ordinary values keep the six decimals that older readers expect.
    EXPECT_NE(ReadAll(dir_ / "b.cfg").find("\r\n2246 0009 0.100000 1\r\n"), std::string::npos);
    EXPECT_NE(ReadAll(dir_ / "b.cfg").find("\r\n0100 0000 1.2345678 1 "), std::string::npos);
}

TEST_F(ConfigFile, CurrentFileLoadedWithLegacyTable) {
    // Each slot from 16 up gets its own text, so the checks show which ones survive a load under
    // the legacy table, whose 48 user variables end at slot 47.
    for (int slot = 16; slot < 64; ++slot) SetAliasText(slot, "v" + std::to_string(slot));
    Entry(0x0040) = {1, 32, 0};  // User_Long_Var[32]
    Entry(0x003E) = {1, 31, 0};  // User_Long_Var[31]
    Entry(0x2230) = {1, 99, 0};  // Feedback_Max_Displacement
    ASSERT_EQ(SaveConfiguration(Path("c.cfg"), {0x1026, 0x1015}), ConfigFileStatus::Ok);
    ClearObjectModel();
    // The file was written from the current table but is read with the legacy one active, so its
    // rows must be matched by index rather than position.
    SelectDictionary(true);
    std::vector<int32_t> watch;
    ASSERT_EQ(LoadConfiguration(Path("c.cfg"), watch), ConfigFileStatus::Ok);
    EXPECT_EQ(watch, (std::vector<int32_t>{0x1015}));  // Motor_Step_Angle is not a legacy object
    EXPECT_EQ(Entry(0x003E).intValue, 31);
    EXPECT_EQ(Entry(0x1010).intValue, 0);
    EXPECT_EQ(ObjectValueCache[33].intValue, 0);  // Feedback_Max_Displacement's value did not land on Min_Current
    EXPECT_EQ(AliasText(16), "v16");
    EXPECT_EQ(AliasText(47), "v47");
    EXPECT_EQ(AliasText(48), "");
    EXPECT_EQ(ObjectDisplayName(92), "v47");
}

TEST_F(ConfigFile, ReaderAcceptsLfAndOddButValidLines) {
    // The text uses bare LF, a row without a selection flag, a float written as 0.0, several
    // blanks before an alias and twenty command lines, all of which the reader accepts.
    WriteAll(dir_ / "d.cfg",
             "TQR MODBUS MON\nDRV_OBJ\n1010 ffffff85 0.000000\n0000 0005 0.000000 0\n0002 0007 0.0 1    Alias\n"
             "STRUCT_CMD\n1 0 2 0 0 0\n" +
                 [] {
                     std::string s;
                     for (int i = 0; i < 20; ++i) s += "104 " + std::to_string(i) + " 0 0 0 0\n";
                     return s;
                 }());
    // AnZeroTol has no field in the file, so the load must leave 5 in place.
    CommandsStructure.AnZeroTol = 5;
    // The file has no index lines before DRV_OBJ, so the load empties this list.
    std::vector<int32_t> watch{1, 2};
    ASSERT_EQ(LoadConfiguration(Path("d.cfg"), watch), ConfigFileStatus::Ok);
    EXPECT_TRUE(watch.empty());
    EXPECT_EQ(Entry(0x1010).intValue, -123);
    EXPECT_EQ(Entry(0x1010).selected, 1);  // no flag: selected
    EXPECT_EQ(Entry(0x0000).selected, 0);
    // Row 0x0000 has no alias field, so slot 16 loads empty, while 0x0002's alias fills slot 17
    // after its extra blanks are dropped.
    EXPECT_EQ(AliasText(16), "");
    EXPECT_EQ(AliasText(17), "Alias");
    EXPECT_EQ(CommandsStructure.WorkMode, 2);
    EXPECT_EQ(CommandsStructure.AnZeroTol, 5);
    EXPECT_EQ(CommandsStructure.Commands[15].Par0(), 15);  // lines beyond the 16th are ignored
}

TEST_F(ConfigFile, RejectedFilesChangeNothing) {
    Entry(0x1010) = {1, 77, 0};
    SetAliasText(3, "keep");
    CommandsStructure.NumCmds = 9;
    const char* bad[] = {
        "TQR MODBUS MONX\r\nDRV_OBJ\r\n",
        "",
        "TQR MODBUS MON\r\nDRV_OBJ\r\n1010 zz 0.0 1\r\n",
        "TQR MODBUS MON\r\nDRV_OBJ\r\n1010 0001 0.0 1\r\nnot an object\r\n",
        "TQR MODBUS MON\r\nxyz\r\nDRV_OBJ\r\n",
        "TQR MODBUS MON\r\nDRV_OBJ\r\nSTRUCT_CMD\r\n1 0 0\r\n",
        "TQR MODBUS MON\r\nDRV_OBJ\r\nSTRUCT_CMD\r\n1 0 0 0 0 0\r\n104 5 0 0 x 0\r\n",
    };
    // Each text breaks the format once: a longer header, an empty file, a non-hex value, an
    // unknown line after a row, a stray line before DRV_OBJ, a short record line or a non-number
    // in a command line.
    for (const char* text : bad) {
        WriteAll(dir_ / "bad.cfg", text);
        std::vector<int32_t> watch{0x1015};
        EXPECT_EQ(LoadConfiguration(Path("bad.cfg"), watch), ConfigFileStatus::NotRecognized) << text;
        EXPECT_EQ(watch, (std::vector<int32_t>{0x1015}));
    }
    // These are checked after all seven files, so no refused file changed a value partway.
    EXPECT_EQ(Entry(0x1010).intValue, 77);
    EXPECT_EQ(AliasText(3), "keep");
    EXPECT_EQ(CommandsStructure.NumCmds, 9);
}

// What is loaded is what the windows send later: a value its object cannot hold refuses
// the file as a typed one would be refused, naming the line.
TEST_F(ConfigFile, ValuesThatDoNotFitTheirObjectRefuseTheFile) {
    Entry(0x1011) = {1, 77, 0};
    const std::pair<const char*, const char*> bad[] = {
        {"1011 12345 0.000000 1", "line 3: Max_Current holds one register: a value from -32768 to 65535, not 74565 (12345H)"},
        {"0100 0000 nan 1 ", "line 3: User_Float_Var[0] must be a finite float (within +/-3.4E38), not nan"},
        {"0100 0000 1e39 1 ", "line 3: User_Float_Var[0] must be a finite float (within +/-3.4E38), not 1e39"},
    };
    for (const auto& [line, why] : bad) {
        WriteAll(dir_ / "bad.cfg", std::string("TQR MODBUS MON\r\nDRV_OBJ\r\n") + line + "\r\n");
        std::vector<int32_t> watch{0x1015};
        std::string reason;
        EXPECT_EQ(LoadConfiguration(Path("bad.cfg"), watch, countingWait_, &reason), ConfigFileStatus::BadValue);
        EXPECT_EQ(reason, why);
        EXPECT_EQ(watch, (std::vector<int32_t>{0x1015}));
    }
    EXPECT_EQ(Entry(0x1011).intValue, 77);
    // Read-only objects are never sent: they load as they are.
    WriteAll(dir_ / "ro.cfg", "TQR MODBUS MON\r\nDRV_OBJ\r\n1110 12345 0.000000 1\r\n");  // Analog_In[0]
    std::vector<int32_t> watch;
    EXPECT_EQ(LoadConfiguration(Path("ro.cfg"), watch), ConfigFileStatus::Ok);
    // The same text refused for Max_Current loads unchanged on a read-only row.
    EXPECT_EQ(Entry(0x1110).intValue, 0x12345);
}

TEST_F(ConfigFile, MissingFileIsRetriedThirtyOneTimes) {
    std::vector<int32_t> watch;
    EXPECT_EQ(LoadConfiguration(Path("none.cfg"), watch, countingWait_), ConfigFileStatus::OpenFailed);
    // Thirty-one open attempts leave thirty waits of 100 ms between them.
    EXPECT_EQ(waits_, std::vector<int>(30, 100));
}

TEST_F(ConfigFile, SaveReportsFailureAndLeavesNoTemporaryFile) {
    WriteAll(dir_ / "old.cfg", "previous");
    // The save fails on a directory that does not exist, and the existing file beside it stays as
    // it was.
    EXPECT_EQ(SaveConfiguration((dir_ / "missing-dir" / "x.cfg").string(), {}), ConfigFileStatus::WriteFailed);
    EXPECT_EQ(ReadAll(dir_ / "old.cfg"), "previous");
    ASSERT_EQ(SaveConfiguration(Path("old.cfg"), {}), ConfigFileStatus::Ok);
    EXPECT_EQ(ReadAll(dir_ / "old.cfg").rfind("TQR MODBUS MON\r\n", 0), 0u);
    // After both saves, no file with ".tmp" in its name remains in the directory.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Six decimals are kept when they read back to the same float, as 0.1f does; more digits appear
// only when needed, as for 1.2345678f.
TEST(ConfigFloat, SixDecimalsUnlessMoreAreNeeded) {
    EXPECT_EQ(FormatConfigFloat(0.0f), "0.000000");
    EXPECT_EQ(FormatConfigFloat(1.5f), "1.500000");
    EXPECT_EQ(FormatConfigFloat(-2.75f), "-2.750000");
    EXPECT_EQ(FormatConfigFloat(0.1f), "0.100000");
    EXPECT_EQ(FormatConfigFloat(1.2345678f), "1.2345678");
    // Tiny, subnormal, largest, negative and beyond-2^24 values must read back bit for bit through
    // sscanf with %f, in fewer than 60 characters.
    for (float f : {1e-7f, 1.17549435e-38f, 1.4e-45f, 3.4028235e38f, -123456.789f, 16777217.0f}) {
        const std::string text = FormatConfigFloat(f);
        float back = 0;
        ASSERT_EQ(std::sscanf(text.c_str(), "%f", &back), 1);  // what older readers do
        EXPECT_EQ(std::memcmp(&back, &f, 4), 0) << text;
        EXPECT_LT(text.size(), 60u);
    }
}

}  // namespace
