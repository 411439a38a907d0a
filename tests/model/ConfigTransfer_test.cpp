#include <gtest/gtest.h>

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
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tqr-xfer-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        options_.node = 1;
        options_.resultPath = (dir_ / "result.txt").string();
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
    static bool Wrote(const std::vector<Request>& requests, int reg) {
        for (const auto& r : requests)
            if (std::get<0>(r) == 16 && std::get<1>(r) == reg) return true;
        return false;
    }
    static bool ReadReg(const std::vector<Request>& requests, int reg) {
        for (const auto& r : requests)
            if (std::get<0>(r) == 3 && std::get<1>(r) == reg) return true;
        return false;
    }

    fs::path dir_;
    TransferOptions options_;
    std::vector<int> waits_;
};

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
    EXPECT_EQ(waits_, (std::vector<int>{2000, 5000}));
    const std::vector<Request> expected = {{16, 0x1010, 1}, {16, 0x1015, 2}, {16, 0x0100, 2}, {16, 0x1100, 1},
                                           {16, 0x2300, 2}, {16, 0x4201, 1}};
    EXPECT_EQ(d.Requests(), expected);
    const auto log = d.Log();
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
    SetAliasText(0, "Ratio");
    d.FailRegister(0x0100);
    const TransferReport r = SendConfigurationFile(File(kObjects), options_);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.stored);
    const std::string notStored =
        "Parameters not stored: the drive keeps the values written only until it is switched off.";
    EXPECT_EQ(r.resultLines, (std::vector<std::string>{"Unable to change Object : 0100 :Ratio", notStored}));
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
    EXPECT_TRUE(waits_.empty());
}

TEST_F(Transfer, AFailedStoreIsNoSuccess) {
    LinkOnDrive d;
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.FailRegister(0x2300);
    const TransferReport r = SendConfigurationFile(File(kObjects), options_);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.stored);
    EXPECT_EQ(r.resultLines, (std::vector<std::string>{"Unable to store parameters in non volatile RAM!"}));
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].text, "Unable to store parameters in non volatile RAM!");
    EXPECT_EQ(r.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(r.messages[1].text.rfind("Not all Drive Objects configured!\nNothing was stored", 0), 0u);
    EXPECT_FALSE(Wrote(d.Requests(), 0x4201));  // a reset would throw away the values written
}

TEST_F(Transfer, CustomDefaultsFirmwareStoresTwice) {
    LinkOnDrive d({.preset = "custom-defaults"});
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.ClearLog();
    const TransferReport r = SendConfigurationFile(File("1010 0001 0.000000 1\r\n"), options_);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(waits_, (std::vector<int>{2000, 2000, 5000}));
    const auto log = d.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(log[2].frame.begin() + 7, log[2].frame.begin() + 11),
              (std::vector<uint8_t>{0x52, 0x4F, 0x54, 0x41}));
}

const char* kCommands =
    "STRUCT_CMD\r\n2 5 1 10 20 30\r\n104 500 0 0 0 0\r\n10a 0 100 100 -1 10c\r\n";

TEST_F(Transfer, SendToIndexingFirmwareWritesTheFileCommandsAndKeepsTheToolsRecord) {
    LinkOnDrive d({.preset = "indexing", .firmware = ""});
    ASSERT_TRUE(ConnectDrive(1).connected);
    CommandsStructure.NumCmds = 9;
    CommandsStructure.Commands[5].SetCmd(0x0100);
    const auto before = CommandsStructure;
    const TransferReport r = SendConfigurationFile(File("1010 0001 0.000000 1\r\n", kCommands), options_);
    EXPECT_FALSE(r.failed);
    EXPECT_FALSE(r.warning);
    EXPECT_EQ(CommandsStructure, before);
    EXPECT_EQ(d.Drive().Register(0x5000), 2);
    EXPECT_EQ(d.Drive().Register(0x5001), 0);
    EXPECT_EQ(d.Drive().Register(0x0001), 1);
    EXPECT_EQ(d.Drive().Register32(0x000E), 30u);
    EXPECT_EQ(d.Drive().Register(0x5010), 0x0401);
    EXPECT_EQ(d.Drive().Register(0x5020), 0x0A01);
    EXPECT_EQ(d.Drive().Register(0x5021), 0x0C01);            // ParVar 0x10C
    EXPECT_EQ(d.Drive().Register32(0x5026), 0xFFFFFFFFu);     // Vel -1
    EXPECT_EQ(d.Drive().Register(0x5060), 0x0001);            // entry 5 keeps the tool's record
}

TEST_F(Transfer, IndexingWarningDependsOnTheSystemCode) {
    for (const char* code : {"TQR-220", "VJ4012-A"}) {
        SCOPED_TRACE(code);
        LinkOnDrive d({.preset = "indexing"});
        ASSERT_TRUE(ConnectDrive(1).connected);
        d.Drive().SetRegister(0x2206, uint16_t(d.Drive().Register(0x2206) & ~3u));
        options_.systemCode = code;
        const TransferReport r = SendConfigurationFile(File("", kCommands), options_);
        EXPECT_TRUE(r.warning);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.resultLines, std::vector<std::string>{"Warning!: Indexing functionality not enabled!"});
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0].title, "Warning Message");
        EXPECT_EQ(r.messages[0].icon, MessageIcon::Warning);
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
    LinkOnDrive d({.preset = "indexing"});
    ASSERT_TRUE(ConnectDrive(1).connected);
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
    EXPECT_EQ(r.messages.back().text,
              "Drive Objects configuration is different than the supplied configuration file!\nDetails: " +
                  options_.resultPath);
}

TEST_F(Transfer, CompareOfAMatchingDriveAndAFileWithoutCommands) {
    LinkOnDrive d;
    ASSERT_TRUE(ConnectDrive(1).connected);
    d.Drive().SetRegister(0x1010, 300);
    d.ClearLog();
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
    TransferReport r = SendConfigurationFile((dir_ / "none.cfg").string(), options_);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.messages.at(0).text, "Error Loading Configuration File! Configuration Download Aborted!");
    // The file is opened for update: a write-protected one cannot be used.
    const std::string readOnly = File(kObjects);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    r = CompareConfigurationFile(readOnly, options_);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.messages.at(0).text, "Error Loading Configuration File! Configuration Download Aborted!");
    fs::remove(readOnly);
    std::ofstream(dir_ / "bad.cfg") << "TQR MODBUS MON\nDRV_OBJ\n1010 0001 0.0 1\ngarbage\n";
    r = SendConfigurationFile((dir_ / "bad.cfg").string(), options_);
    EXPECT_EQ(r.messages.at(0).text, "Not Recognized Configuration File! Configuration Download Aborted!");
    fs::create_directories(dir_ / "blocked");
    options_.resultPath = (dir_ / "blocked").string();  // a folder cannot be the result file
    r = SendConfigurationFile(File(kObjects), options_);
    EXPECT_EQ(r.messages.at(0).text, "Error Opening Result Text File! Configuration Download Aborted!");
    EXPECT_TRUE(d.Requests().empty());
    EXPECT_TRUE(waits_.empty());
}

}  // namespace
