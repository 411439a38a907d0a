/*
 * Runs SendConfigurationFile and CompareConfigurationFile against a simulated drive, using a
 * configuration file and a result file in a per-process temporary directory. The fixture builds
 * each file from a fixed three-line header, object lines and an optional STRUCT_CMD section,
 * records the waits a transfer asks for instead of sleeping, and lets tests look for write and
 * read requests by start register. Tests cover the order of writes, the store and reset after a
 * clean send, the report flags, message texts and result-file lines on failures, the
 * command-structure section on indexing firmware, and the refusals of a file or result path before
 * any exchange.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/ConfigTransfer.h"
#include "tests/model/DriveFixture.h"

namespace {

namespace fs = std::filesystem;

class Transfer : public ::testing::Test {
protected:
    // Each process gets its own directory under the system temp path, removed again in TearDown.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tqr-xfer-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        options_.node = 1;
        options_.resultPath = (dir_ / "result.txt").string();
        // Waits are recorded in waits_ rather than slept, so tests can check which pauses a
        // transfer asked for; open retries do not pause.
        options_.wait = [this](int ms) { waits_.push_back(ms); };
        options_.openRetryWait = [](int) {};
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string File(const std::string& objects, const std::string& commands = "") {
        const auto path = dir_ / "x.cfg";
        std::ofstream(path, std::ios::binary) << "TQR MODBUS MON\r\n1015\r\nDRV_OBJ\r\n" << objects << commands;
        return path.string();
    }
    std::string ResultText() {
        std::ifstream in(options_.resultPath, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // True when a function 16 (write multiple registers) request starts at reg.
    static bool Wrote(const std::vector<Request>& requests, int reg) {
        for (const auto& r : requests)
            if (std::get<0>(r) == 16 && std::get<1>(r) == reg) return true;
        return false;
    }
    // True when a function 3 (read holding registers) request starts at reg.
    static bool ReadReg(const std::vector<Request>& requests, int reg) {
        for (const auto& r : requests)
            if (std::get<0>(r) == 3 && std::get<1>(r) == reg) return true;
        return false;
    }

    fs::path dir_;
    TransferOptions options_;
    std::vector<int> waits_;
};

// Each line holds register, hexadecimal integer value, float value and a flag, optionally followed
// by an alias; ffffff85 is -123 as a 32-bit value.
const char* kObjects =
    "1010 01f4 0.000000 1\r\n"     // Min_Current 500
    "1015 ffffff85 0.000000 0\r\n"  // Max_Profile_Velocity -123
    "0100 0000 1.500000 1 Ratio\r\n"  // User_Float_Var[0] 1.5
    "1009 0007 0.000000 1\r\n"      // Velocity_Actual_Value: read-only, never sent
    "1100 0003 0.000000 1\r\n"      // B0_Digital_Inputs: not configurable
    "101b 0005 0.000000 1\r\n";     // Motor_Steps: not in the current table

TEST_F(Transfer, SendWritesWritableObjectsStoresAndResets) {
    LinkOnDrive d;
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.ClearLog();
    // Snapshot of the value cache, compared byte for byte at the end to show the send leaves it
    // unchanged.
    const auto cacheBefore = ObjectValueCache;
    const TransferReport r = SendConfigurationFile(File(kObjects), options_);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.resultLines.empty());
    EXPECT_EQ(ResultText(), "");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].text, "Drive Objects configuration succesfully!");
    EXPECT_EQ(r.messages[0].icon, MessageIcon::Information);
    EXPECT_FALSE(r.openResultFile);
    // 2000 ms per store request and 5000 ms for the reset, as the two-store firmware below shows.
    EXPECT_EQ(waits_, (std::vector<int>{2000, 5000}));
    // Values go out in file order with the register count their type needs; 0x1009 and 0x101b are
    // not written, 0x1100 is, and then come the two-register request at 0x2300 and the single one
    // at 0x4201.
    const std::vector<Request> expected = {{16, 0x1010, 1}, {16, 0x1015, 2}, {16, 0x0100, 2}, {16, 0x1100, 1},
                                           {16, 0x2300, 2}, {16, 0x4201, 1}};
    EXPECT_EQ(d.Requests(), expected);
    const auto log = d.Log();
    // log[4] is the request at 0x2300; these are its four data bytes after the 7-byte frame
    // header.
    EXPECT_EQ(std::vector<uint8_t>(log[4].frame.begin() + 7, log[4].frame.begin() + 11),
              (std::vector<uint8_t>{0x65, 0x76, 0x61, 0x73}));
    EXPECT_EQ(d.Drive().Register(0x1010), 500);
    EXPECT_EQ(d.Drive().Register32(0x1015), uint32_t(-123));
    EXPECT_EQ(d.Drive().RegisterFloat(0x0100), 1.5f);
    EXPECT_EQ(std::memcmp(&cacheBefore, &ObjectValueCache, sizeof cacheBefore), 0);
}

TEST_F(Transfer, AFailedWriteStoresNothingAndResetsNothing) {
    LinkOnDrive d;
    ASSERT_TRUE(ConnectDrive(1).connected);
    // Sets the alias text the result line prints after the register number.
    SetAliasText(0, "Ratio");
    d.FailRegister(0x0100);
    // 0x0100 fails, yet the send goes on with the other objects and only leaves out the store and
    // reset.
    const TransferReport r = SendConfigurationFile(File(kObjects), options_);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.stored);
    const std::string notStored =
        "Parameters not stored: the drive keeps the values written only until it is switched off.";
    EXPECT_EQ(r.resultLines, (std::vector<std::string>{"Unable to change Object : 0100 :Ratio", notStored}));
    // The result file holds the same lines, each ending in CRLF.
    EXPECT_EQ(ResultText(), "Unable to change Object : 0100 :Ratio\r\n" + notStored + "\r\n");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].text,
              "Not all Drive Objects configured!\nNothing was stored in non volatile RAM: the drive keeps the values "
              "written only until it is switched off.\nDetails: " + options_.resultPath);
    EXPECT_EQ(r.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(r.openResultFile);
    EXPECT_TRUE(Wrote(d.Requests(), 0x1010));    // later objects still went out
    EXPECT_FALSE(Wrote(d.Requests(), 0x2300));   // but no store
    EXPECT_FALSE(Wrote(d.Requests(), 0x4201));   // and no reset
    // No store or reset was sent, so no wait was asked for.
    EXPECT_TRUE(waits_.empty());
}

TEST_F(Transfer, AFailedStoreIsNoSuccess) {
    LinkOnDrive d;
    ASSERT_TRUE(ConnectDrive(1).connected);
    // The object writes succeed; only the store request fails.
    d.FailRegister(0x2300);
    const TransferReport r = SendConfigurationFile(File(kObjects), options_);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.stored);
    EXPECT_EQ(r.resultLines, (std::vector<std::string>{"Unable to store parameters in non volatile RAM!"}));
    // The store error comes first, then the same summary as for a failed object write.
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].text, "Unable to store parameters in non volatile RAM!");
    EXPECT_EQ(r.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(r.messages[1].text.rfind("Not all Drive Objects configured!\nNothing was stored", 0), 0u);
    EXPECT_FALSE(Wrote(d.Requests(), 0x4201));  // a reset would throw away the values written
}

TEST_F(Transfer, CustomDefaultsFirmwareStoresTwice) {
    // This firmware preset makes the send issue two store requests.
    LinkOnDrive d(SimFixtureOptions().Preset("custom-defaults"));
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.ClearLog();
    const TransferReport r = SendConfigurationFile(File("1010 0001 0.000000 1\r\n"), options_);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(waits_, (std::vector<int>{2000, 2000, 5000}));
    const auto log = d.Log();
    // One object write, two stores and the reset.
    ASSERT_EQ(log.size(), 4u);
    // The second store's data bytes differ from the single store's in the first send test.
    EXPECT_EQ(std::vector<uint8_t>(log[2].frame.begin() + 7, log[2].frame.begin() + 11),
              (std::vector<uint8_t>{0x52, 0x4F, 0x54, 0x41}));
}

const char* kCommands =
    "STRUCT_CMD\r\n2 5 1 10 20 30\r\n104 500 0 0 0 0\r\n10a 0 100 100 -1 10c\r\n";

TEST_F(Transfer, SendToIndexingFirmwareWritesTheFileCommandsOverTheDrivesAndKeepsTheToolsRecord) {
    LinkOnDrive d(SimFixtureOptions().Preset("indexing").Firmware(""));
    ASSERT_TRUE(ConnectDrive(1).connected);
    // What the file does not carry: the analog scales and the entries after its lines.
    d.Drive().SetRegister32(0x0008, 100);
    d.Drive().SetRegister32(0x000A, 9000);
    d.Drive().SetRegister32(0x000C, 7);
    d.Drive().SetRegister(0x5060, 0x0101);  // entry 5: MOV Free Bw
    // The tool's record is set apart from both drive and file, to show the send neither uses nor
    // changes it.
    CommandsStructure.NumCmds = 9;
    CommandsStructure.AnMinScale = 55;
    CommandsStructure.Commands[5].SetCmd(0x0100);
    const auto before = CommandsStructure;
    const TransferReport r = SendConfigurationFile(File("1010 0001 0.000000 1\r\n", kCommands), options_);
    EXPECT_FALSE(r.failed);
    EXPECT_FALSE(r.warning);
    EXPECT_EQ(CommandsStructure, before);
    // NumCmds 2, the pointer 0 despite the file's 5, and working modality 1 in the low half of its
    // pair.
    EXPECT_EQ(d.Drive().Register(0x5000), 2);
    EXPECT_EQ(d.Drive().Register(0x5001), 0);
    EXPECT_EQ(d.Drive().Register(0x0001), 1);
    EXPECT_EQ(d.Drive().Register32(0x000E), 30u);
    // Entries 0 and 1 come from the file's two entry lines, in the same byte layout as the
    // record's entries.
    EXPECT_EQ(d.Drive().Register(0x5010), 0x0401);
    EXPECT_EQ(d.Drive().Register(0x5020), 0x0A01);
    EXPECT_EQ(d.Drive().Register(0x5021), 0x0C01);            // ParVar 0x10C
    EXPECT_EQ(d.Drive().Register32(0x5026), 0xFFFFFFFFu);     // Vel -1
    EXPECT_EQ(d.Drive().Register32(0x0008), 100u);            // the drive's own, not the tool's record
    EXPECT_EQ(d.Drive().Register32(0x000A), 9000u);
    EXPECT_EQ(d.Drive().Register32(0x000C), 7u);
    // Entry 5 lies past the file's entries and keeps the drive's value.
    EXPECT_EQ(d.Drive().Register(0x5060), 0x0101);

    // Right after, the file compares equal (but for the command pointer, which every
    // write sets to 0), and the record is still the tool's.
    std::string written = kCommands;
    // The file said PtrCmd 5 but the drive now holds 0, so the compared file carries 0 there.
    written.replace(written.find(" 5 "), 3, " 0 ");
    const TransferReport c = CompareConfigurationFile(File("1010 0001 0.000000 1\r\n", written), options_);
    EXPECT_FALSE(c.different) << (c.resultLines.empty() ? "" : c.resultLines[0]);
    EXPECT_EQ(CommandsStructure, before);
}

TEST_F(Transfer, AnUnreadableDriveStructureIsNeitherWrittenNorTakenAsEqual) {
    LinkOnDrive d(SimFixtureOptions().Preset("indexing"));
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.Drive().SetRegister32(0x0008, 100);
    d.FailRegister(0x000A);  // AnMaxScale cannot be read
    d.ClearLog();
    // The send reads the drive's structure before writing it, so a failed read stops it with no
    // write to 0x5000 and the scale at 0x0008 left as it was.
    TransferReport r = SendConfigurationFile(File("", kCommands), options_);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.resultLines.at(0), "Unable to read commands structure!");
    EXPECT_FALSE(Wrote(d.Requests(), 0x5000));
    EXPECT_EQ(d.Drive().Register32(0x0008), 100u);
    // Compare needs the same read and reports a difference when it fails.
    r = CompareConfigurationFile(File("", kCommands), options_);
    EXPECT_TRUE(r.different);
    EXPECT_EQ(r.resultLines.at(0), "Unable to read commands structure!");
}

TEST_F(Transfer, IndexingWarningDependsOnTheSystemCode) {
    for (const char* code : {"TQR-220", "VJ4012-A"}) {
        SCOPED_TRACE(code);
        LinkOnDrive d(SimFixtureOptions().Preset("indexing"));
        ASSERT_TRUE(ConnectDrive(1).connected);
        // Clearing the two low bits of 0x2206 makes the drive report indexing as not enabled.
        d.Drive().SetRegister(0x2206, uint16_t(d.Drive().Register(0x2206) & ~3u));
        options_.systemCode = code;
        // The send still succeeds, with a warning and the result file to open.
        const TransferReport r = SendConfigurationFile(File("", kCommands), options_);
        EXPECT_TRUE(r.warning);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.resultLines, std::vector<std::string>{"Warning!: Indexing functionality not enabled!"});
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0].title, "Warning Message");
        EXPECT_EQ(r.messages[0].icon, MessageIcon::Warning);
        // The hint depends on whether the system code starts with 'T'.
        EXPECT_EQ(r.messages[0].text,
                  code[0] == 'T' ? "The drive's indexing functionality is not enabled!\n\rTo enable it close the drive's "
                                   "dip switch DIP2.2"
                                 : "The drive's indexing functionality is not enabled!\n\rTo enable it select the cycle "
                                   "#21 from 'Scan && Config Service' menu item.");
        EXPECT_EQ(r.messages[1].text.rfind("Drive Objects configuration succesfully!", 0), 0u);
        EXPECT_TRUE(r.openResultFile);
    }
}

TEST_F(Transfer, CompareReportsDifferencesInTheirLineFormats) {
    LinkOnDrive d(SimFixtureOptions().Preset("indexing"));
    ASSERT_TRUE(ConnectDrive(1).connected);
    // One setup per kind of line: 0x1010 holds 0xFFFF against the file's ffffffff, 0x1015 matches
    // at 0, 0x0100 differs in the sixth decimal, and 0x0102 cannot be read.
    d.Drive().SetRegister(0x1010, 0xFFFF);
    d.Drive().SetRegister32(0x1015, 0);
    d.Drive().SetRegisterFloat(0x0100, 1.500001f);
    d.FailRegister(0x0102);
    d.ClearLog();
    const TransferReport r = CompareConfigurationFile(
        File("1010 ffffffff 0.000000 1\r\n1015 0000 0.000000 1\r\n0100 0000 1.500000 1 \r\n0102 0000 0.000000 1 \r\n"
             "1100 0003 0.000000 1\r\n1009 0000 0.000000 1\r\n",
             kCommands),
        options_);
    EXPECT_TRUE(r.different);
    // Names and values are padded to fixed widths; the drive's register shows unsigned, 65535, and
    // the file's value signed, -1; 0x1015 and 0x1009 compare equal and give no line.
    const std::vector<std::string> lines = {
        "Different Object Value : 1010 : Min_Current               : Drive: 65535  , Cfg: -1    ",
        "Different Object Value : 0100 : User_Float_Var[0]         : Drive: 1.500001 , Cfg: 1.500000",
        "Unable to read Object : 0102 : User_Float_Var[1]        ",
        "Commands structure configuration is different!",
    };
    EXPECT_EQ(r.resultLines, lines);
    EXPECT_FALSE(ReadReg(d.Requests(), 0x1100));  // not configurable
    EXPECT_TRUE(ReadReg(d.Requests(), 0x1009));   // configurable in the current table
    for (const auto& req : d.Requests()) EXPECT_EQ(std::get<0>(req), 3);  // compare never writes
    // The last message names the result file.
    EXPECT_EQ(r.messages.back().text,
              "Drive Objects configuration is different than the supplied configuration file!\nDetails: " +
                  options_.resultPath);
}

TEST_F(Transfer, CompareOfAMatchingDriveAndAFileWithoutCommands) {
    LinkOnDrive d;
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.Drive().SetRegister(0x1010, 300);
    d.ClearLog();
    // 012c is 300, the drive's value, so nothing differs.
    const TransferReport r = CompareConfigurationFile(File("1010 012c 0.000000 1\r\n"), options_);
    EXPECT_FALSE(r.different);
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{3, 0x1010, 1}}));  // no firmware re-read, no structure
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].text, "Drive Objects configuration match with supplied configuration file!");
    EXPECT_EQ(r.messages[0].icon, MessageIcon::Information);
}

TEST_F(Transfer, StartFailuresSendNothing) {
    LinkOnDrive d;
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.ClearLog();
    // True when the report has exactly one message and it starts with text.
    auto starts = [](const TransferReport& r, const std::string& text) {
        return r.messages.size() == 1 && r.messages[0].text.rfind(text, 0) == 0;
    };
    // A missing file is refused with the system's error text.
    TransferReport r = SendConfigurationFile((dir_ / "none.cfg").string(), options_);
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.fileRefused);
    EXPECT_EQ(r.messages.at(0).text, "Error Loading Configuration File! Configuration Download Aborted!\n" +
                                         (dir_ / "none.cfg").string() + ": No such file or directory");
    // The file is opened for update: a write-protected one cannot be used.
    const std::string readOnly = File(kObjects);
    // Read-only for everyone; compare refuses it before starting.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    r = CompareConfigurationFile(readOnly, options_);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.messages.at(0).text,
              "Error Loading Configuration File! Configuration Download Aborted!\n" + readOnly + " is write-protected");
    fs::remove(readOnly);
    std::ofstream(dir_ / "bad.cfg") << "TQR MODBUS MON\nDRV_OBJ\n1010 0001 0.0 1\ngarbage\n";
    r = SendConfigurationFile((dir_ / "bad.cfg").string(), options_);
    EXPECT_EQ(r.messages.at(0).text,
              "Not Recognized Configuration File! Configuration Download Aborted!\n"
              "line 4 is not in the configuration file's format: \"garbage\"");
    fs::create_directories(dir_ / "blocked");
    options_.resultPath = (dir_ / "blocked").string();  // a folder cannot be the result file
    r = SendConfigurationFile(File(kObjects), options_);
    // A result path that cannot be opened aborts before any exchange, but the file itself is not
    // marked as refused.
    EXPECT_TRUE(starts(r, "Error Opening Result Text File! Configuration Download Aborted!"));
    EXPECT_FALSE(r.fileRefused);
    options_.resultPath = (dir_ / "fifo.txt").string();  // nor can a FIFO, which would hang the open
    ASSERT_EQ(::mkfifo(options_.resultPath.c_str(), 0600), 0);
    r = SendConfigurationFile(File(kObjects), options_);
    // The FIFO is refused as not a regular file rather than opened.
    EXPECT_EQ(r.messages.at(0).text, "Error Opening Result Text File! Configuration Download Aborted!\n" +
                                         options_.resultPath + " is not a regular file: nothing was saved");
    // None of the refusals above sent a request or asked for a wait.
    EXPECT_TRUE(d.Requests().empty());
    EXPECT_TRUE(waits_.empty());
}

// Every value a send would give the drive is checked as a typed one would be, before the
// first exchange; one bad value refuses the whole file and names its line.
TEST_F(Transfer, AValueThatDoesNotFitRefusesTheWholeFileBeforeAnything) {
    LinkOnDrive d(SimFixtureOptions().Preset("indexing"));
    ASSERT_TRUE(ConnectDrive(1).connected);
    const std::string good = "1010 01f4 0.000000 1\r\n";  // line 4, Min_Current 500
    const std::string commands = "STRUCT_CMD\r\n2 0 1 10 20 30\r\n104 500 0 0 0 0\r\n";  // lines 5-7
    struct Case {
        std::string objects, commands, message;
    };
    // Each case puts one bad value in an otherwise good file, and its text need only appear inside
    // the message: 12345 hex is 74565, above one register's 65535; ffff7fff is -32769 as a signed
    // 32-bit value, one below -32768; 100000000 hex needs more than 32 bits; working modality 5 is
    // outside 0 to 4; with modality 2, five commands exceed the four allowed; NumCmds is
    // hexadecimal, so 10000 needs more than 16 bits.
    const Case cases[] = {
        {good + "1011 12345 0.000000 1\r\n", commands,
         "Invalid Value in Configuration File! Configuration Download Aborted!\n"
         "line 5: Max_Current holds one register: a value from -32768 to 65535, not 74565 (12345H)"},
        {good + "1011 ffff7fff 0.000000 1\r\n", commands, "line 5: Max_Current holds one register"},
        {good + "0100 0000 nan 1 \r\n", commands, "line 5: User_Float_Var[0] must be a finite float (within +/-3.4E38), not nan"},
        {good + "0100 0000 1e39 1 \r\n", commands, "line 5: User_Float_Var[0] must be a finite float (within +/-3.4E38), not 1e39"},
        {good + "0100 0000 -inf 1 \r\n", commands, "not -inf"},
        {good + "1011 100000000 0.000000 1\r\n", commands, "line 5: the integer value must be a hexadecimal number from 0 to ffffffff"},
        {good, commands + "10a 0 70000 0 0 0\r\n", "line 8: Accel must be a decimal number from 0 to 65535 (\"10a 0 70000 0 0 0\")"},
        {good, commands + "10a 0 0 -1 0 0\r\n", "line 8: Decel must be a decimal number from 0 to 65535"},
        {good, commands + "1ffff 0 0 0 0 0\r\n", "line 8: Cmd must be a hexadecimal number from 0 to ffff"},
        {good, commands + "104 0 0 0 0 10000\r\n", "line 8: ParVar must be a hexadecimal number from 0 to ffff"},
        {good, commands + "104 2147483648 0 0 0 0\r\n", "line 8: Par0 must be a decimal number from -2147483648 to 2147483647"},
        {good, "STRUCT_CMD\r\n2 0 5 10 20 30\r\n", "line 6: working modality must be 0 to 4, not 5"},
        {good, "STRUCT_CMD\r\n5 0 2 10 20 30\r\n", "line 6: 5 commands; the Basic modality allows 4"},
        {good, "STRUCT_CMD\r\n10000 0 2 10 20 30\r\n", "line 6: NumCmds must be a hexadecimal number from 0 to ffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objects + c.commands);
        d.ClearLog();
        const TransferReport r = SendConfigurationFile(File(c.objects, c.commands), options_);
        EXPECT_FALSE(r.started);
        EXPECT_TRUE(r.fileRefused);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].text.find(c.message), std::string::npos) << r.messages[0].text;
        EXPECT_EQ(r.messages[0].icon, MessageIcon::Error);
        EXPECT_TRUE(d.Requests().empty());
    }
    // No case reached the drive, so no wait was asked for.
    EXPECT_TRUE(waits_.empty());

    // The edges themselves are values a typed one may be.
    const TransferReport r = SendConfigurationFile(
        File("1011 ffff8000 0.000000 1\r\n1010 ffff 0.000000 1\r\n0100 0000 -3.4e38 1 \r\n",
             "STRUCT_CMD\r\n4 0 2 10 20 30\r\n104 -2147483648 65535 0 -1 ffff8000\r\n"),
        options_);
    // The edges are accepted: ffff8000 is -32768 and ffff is 65535, the two ends of one register's
    // range, along with -3.4e38, four commands in modality 2, Par0 at its minimum and Accel at
    // 65535.
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.failed);
    // The -32768 reaches the register as 0x8000.
    EXPECT_EQ(d.Drive().Register(0x1011), 0x8000);
    EXPECT_EQ(d.Drive().Register(0x1010), 0xFFFF);
}

// Compare takes the values as they are: a file written from a drive always compares
// against it, even where it holds values a send would refuse.
TEST_F(Transfer, CompareTakesValuesTheWindowWouldNotWrite) {
    LinkOnDrive d(SimFixtureOptions().Preset("indexing"));
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.Drive().SetRegister32(0x0000, uint32_t(-123));  // WorkMode register 0x0001 = 65413
    // 16 commands, written in the file as hexadecimal 10.
    d.Drive().SetRegister(0x5000, 16);
    CommandsStructure = {};
    ASSERT_EQ(ReadCommandsStructure(1), 0);
    CommandsStructure.WorkMode = 65413;
    // A header line with NumCmds 10, that is 16, and working modality 65413, but no entry lines.
    const std::string file = File("", "STRUCT_CMD\r\n10 0 65413 0 0 0\r\n");
    TransferReport r = CompareConfigurationFile(file, options_);
    // Compare accepts 65413 and finds the structure equal.
    EXPECT_FALSE(r.different) << (r.resultLines.empty() ? "" : r.resultLines[0]);
    // Send refuses the same file, since 65413 is not a working modality from 0 to 4.
    r = SendConfigurationFile(file, options_);
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.messages.at(0).text.find("line 5: working modality must be 0 to 4, not 65413"), std::string::npos);
}

// Only regular files of a sensible size with sensible lines are read; anything else is
// refused at once (no retries), with the reason, and nothing is sent.
TEST_F(Transfer, HostileFilesAreRefusedWithTheReason) {
    LinkOnDrive d;
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.ClearLog();
    const std::string fifo = (dir_ / "fifo.cfg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (dir_ / "big.cfg").string();
    {
        std::ofstream out(big, std::ios::binary);
        out << "TQR MODBUS MON\r\nDRV_OBJ\r\n";
        // 60000 lines of 22 bytes come to 1320000 bytes, over the 1048576-byte limit.
        for (int i = 0; i < 60000; ++i) out << "1010 01f4 0.000000 1\r\n";
    }
    const std::string longLine = (dir_ / "long.cfg").string();
    std::ofstream(longLine, std::ios::binary) << "TQR MODBUS MON\r\nDRV_OBJ\r\n0100 0000 1.5 1 " << std::string(1100, 'a')
                                              << "\r\n";
    int retries = 0;
    // Counts open retries, which none of these refusals may make.
    options_.openRetryWait = [&](int) { ++retries; };
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "/dev/zero is not a regular file"},
        {fifo, fifo + " is not a regular file"},
        {dir_.string(), dir_.string() + " is not a regular file"},
        {big, big + " is larger than 1048576 bytes"},
        {longLine, longLine + ": line 3 is longer than 1024 characters"},
    };
    for (const auto& [path, why] : cases) {
        const TransferReport r = SendConfigurationFile(path, options_);
        EXPECT_FALSE(r.started) << path;
        EXPECT_EQ(r.messages.at(0).text, "Error Loading Configuration File! Configuration Download Aborted!\n" + why);
    }
    // No refusal led to a retry.
    EXPECT_EQ(retries, 0);
    EXPECT_TRUE(d.Requests().empty());
}

}  // namespace
