/*
 * Exercises the factory customization helpers one at a time. It covers parsing a customization
 * code and checking its number, building a board's firmware image path, matching drive texts
 * against a code, and reading the setup files. It also covers finding a lot's setup folder,
 * composing and appending certification records, and reading the factory locations from an ini
 * text. Each test makes its own TestFolder, so their files never meet. The race test runs stations
 * as separate child processes, so appends contend through the file itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "factory/Customization.h"
#include "factory/FactorySettings.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

namespace {

TEST(CustomizationCodes, FieldsAndRefusals) {
    // The code is 'C', three hex digits of code number, two digits each of major, minor and
    // revision, then three digits of setup number: 13 characters in all.
    const auto code = ParseCustomizationCode("C4A1010203007");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->codeNumber, 0x4A1);
    EXPECT_EQ(code->versionMajor, 1);
    EXPECT_EQ(code->versionMinor, 2);
    EXPECT_EQ(code->versionRevision, 3);
    EXPECT_EQ(code->setupNumber, 7);
    // Refused in turn: a lowercase lead letter, one character short, one too many, a non-hex code
    // digit, a non-digit in the setup number, and empty.
    for (const char* bad : {"c4A1010203007", "C4A101020300", "C4A10102030071", "C4G1010203007", "C4A10102030x7", ""})
        EXPECT_FALSE(ParseCustomizationCode(bad)) << bad;

    struct {
        int number;
        bool accepted;
        int boot;
    } numbers[] = {{0x299, true, 2}, {0x29A, false, 2}, {0x3FF, false, 2}, {0x400, true, 1}};
    for (const auto& n : numbers) {
        EXPECT_EQ(CodeNumberAccepted(n.number), n.accepted) << std::hex << n.number;
        EXPECT_EQ(ExpectedBootVersion(n.number), n.boot) << std::hex << n.number;
    }
}

TEST(CustomizationCodes, FirmwarePathOfABoard) {
    const auto code = *ParseCustomizationCode("C4A1010203007");
    ASSERT_TRUE(FindBoard(848));
    // The path is root, board name, 'C' plus the code number in lowercase hex, then board_code_V,
    // major, '.', minor, 'r', revision in two places, then '.ebi'.
    EXPECT_EQ(FirmwareImagePath("/srv/fw", *FindBoard(848), code), "/srv/fw/ZRB04/C4a1/ZRB04_4a1_V1.02r03.ebi");
    EXPECT_EQ(FileNameOf("/srv/fw/ZRB04/C4a1/ZRB04_4a1_V1.02r03.ebi"), "ZRB04_4a1_V1.02r03.ebi");
    const auto small = *ParseCustomizationCode("C0991A0B0C000");
    // Code number 0x099 comes out space-padded as " 99", and versions 0x1A, 0x0B, 0x0C come out in
    // hex as "1a", "0b", "0c". Board 1144's name is ZRB9H.
    EXPECT_EQ(FirmwareImagePath("r", *FindBoard(1144), small), "r/ZRB9H/C 99/ZRB9H_ 99_V1a.0br0c.ebi");
    EXPECT_FALSE(FindBoard(900));
    // Board 866 has the dip-switch check and 1074 does not; 900 is no board at all.
    EXPECT_TRUE(FindBoard(866)->checksDips);
    EXPECT_FALSE(FindBoard(1074)->checksDips);
}

TEST(CustomizationCodes, DriveTextsAgainstTheCode) {
    const auto code = *ParseCustomizationCode("C4A1010203007");
    // The boot version is read from the two characters after the ninth, here "01" and "02". A
    // non-digit, or a text too short to hold them, gives none.
    EXPECT_EQ(BootVersionOfText("ABCDEFGHI01KLMNO"), 1);
    EXPECT_EQ(BootVersionOfText("ABCDEFGHI02KLMNO"), 2);
    EXPECT_FALSE(BootVersionOfText("ABCDEFGHI0zKLMNO"));
    EXPECT_FALSE(BootVersionOfText("ABCDEFGHI0"));
    // The text matches when board, lowercase code number and V major.minor.revision agree. A
    // different revision, or no version at all, does not match.
    EXPECT_TRUE(FirmwareTextMatchesCode("ZRB04 4a1 V01.02.03", code));
    EXPECT_FALSE(FirmwareTextMatchesCode("ZRB04 4a1 V01.02.04", code));
    EXPECT_FALSE(FirmwareTextMatchesCode("ZRB04 4a1", code));
}

TEST(SetupFiles, DipsAndBaudId) {
    // The dips file holds one hex number on its first line. Anything after the line end is
    // ignored, and all 32 bits are kept.
    EXPECT_EQ(ParseDipsFile("1A5\r\nrest"), 0x1A5u);
    EXPECT_EQ(ParseDipsFile("ffffffff"), 0xFFFFFFFFu);
    EXPECT_FALSE(ParseDipsFile("xyz"));
    EXPECT_FALSE(ParseDipsFile(""));
    // DIP1 shows the low 8 bits and DIP2 the next 4. Here 0x0A5 and 0x1A5 differ only in DIP2,
    // 0000 against 0001.
    EXPECT_EQ(DipMismatchText(0x0A5, 0x1A5),
              "Current Dips Switches value doesn't match the required one!\nCurrent  : DIP2=0000 DIP1=10100101"
              "\nRequired: DIP2=0001 DIP1=10100101");

    struct {
        const char* text;
        bool ok;
        int code, node;
    } cases[] = {
        {"1\r\n5\r\n", true, 1, 5}, {"0\n127", true, 0, 127}, {"4\n5\n", false, 0, 0},
        {"1\n0\n", false, 0, 0},    {"1\n128\n", false, 0, 0}, {"1\n", false, 0, 0},
        {"x\n5\n", false, 0, 0},    {"1\n5x\n", false, 0, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto parsed = ParseBaudIdFile(c.text, error);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parsed->bitRateCode, c.code);
            EXPECT_EQ(parsed->node, c.node);
        } else {
            // Every refusal's error names the file, so the operator knows which file to fix.
            EXPECT_NE(error.find("Baud_Id.txt"), std::string::npos);
        }
    }
}

TEST(SetupFiles, ExactlyOneMatchIsRequired) {
    TestFolder root("setup-root");
    // An empty root has no setup folder for number 7.
    EXPECT_FALSE(FindSetupFolder(root.Dir().string(), 7).Found());
    std::filesystem::create_directories(root.Dir() / "007 Capper line");
    // "0071 Other" also begins with "007", so two folders now match number 7.
    std::filesystem::create_directories(root.Dir() / "0071 Other");
    { std::ofstream(root.Path("008 not a folder")); }
    auto two = FindSetupFolder(root.Dir().string(), 7);
    // Two matches count as not found, yet both names are kept in order so the message can list
    // them.
    EXPECT_FALSE(two.Found());
    EXPECT_EQ(two.matches, (std::vector<std::string>{"007 Capper line", "0071 Other"}));
    std::filesystem::remove(root.Dir() / "0071 Other");
    const auto one = FindSetupFolder(root.Dir().string(), 7);
    ASSERT_TRUE(one.Found());
    EXPECT_EQ(one.path, root.Path("007 Capper line"));
    // "008 not a folder" is a plain file, so it is not taken for number 8.
    EXPECT_FALSE(FindSetupFolder(root.Dir().string(), 8).Found());

    { std::ofstream(root.Path("007 Capper line/app.cfg")); }
    EXPECT_EQ(FindFileBySuffix(one.path, ".cfg").path, one.path + "/app.cfg");
    EXPECT_FALSE(FindFileBySuffix(one.path, ".atobj").Found());
}

// The code number 0x444 here lines up with the info's codeNumber in the first record test.
CustomizationTexts SampleTexts() {
    CustomizationTexts t;
    t.systemSerial = "SN00000000000001";
    t.boardSerial = "0000012A 03500000 00000003";
    t.morskSerial = "M7094-778";
    t.customizationCode = "C444010203007";
    t.firmwareName = "ZRB04_444_V1.02r03.ebi";
    return t;
}

TEST(CertificationRecords, TextOfASuccessfulAndAFailedRun) {
    // Error 0 yields the Successful status line; the Morsk serial is appended to the board serial
    // in this run.
    CertificationInfo info{"05/03/2024 10:11:12", "2.4.1", "station7", "10.0.0.7", "Anna (anna)", 0x444, 0};
    const std::string record = CertificationRecord(SampleTexts(), info);
    const std::string hy = "\r\n---------------------------------------------------\r\n";
    EXPECT_EQ(record, hy + "\r\n-        Final Customization Certification        -\r\n" + hy +
                          "\r\nDate                : 05/03/2024 10:11:12"
                          "\r\nTool Version        : TQR_MODBUS V2.4.1"
                          "\r\nHost                : station7 (10.0.0.7)"
                          "\r\nOperator            : Anna (anna)"
                          "\r\nSystem Serial Number: SN00000000000001"
                          "\r\nBoard Serial Number : 0000012A 03500000 00000003 M7094-778"
                          "\r\nCustomization Code  : C444010203007"
                          "\r\nFirmware Name       : ZRB04_444_V1.02r03.ebi"
                          "\r\nApplication Name    : "
                          "\r\nConfig Name         : "
                          "\r\nCAM Name            : NA"
                          "\r\n\r\n---------------------------------------------------\r\n"
                          "\r\nCertification Status: Successful"
                          "\r\n\r\n---------------------------------------------------\r\n");
    // With code number 0x4A1 the record leaves the Morsk serial out, and error 17 turns the status
    // line into "Unsuccessful! Error: 17".
    info.codeNumber = 0x4A1;
    info.error = 17;
    const std::string failed = CertificationRecord(SampleTexts(), info);
    EXPECT_NE(failed.find("\r\nBoard Serial Number : 0000012A 03500000 00000003\r\n"), std::string::npos);
    EXPECT_NE(failed.find("\r\nCertification Status: Unsuccessful! Error: 17\r\n"), std::string::npos);
}

TEST(CertificationRecords, StationsAppendingAtOnceNeverMixTheirRecords) {
    TestFolder folder("cert-race");
    const std::string path = folder.Path("Cert.txt");
    constexpr int kStations = 4, kRecords = 40;
    // Four processes append 40 records each to one file. Each station's system serial is sixteen
    // copies of its own letter, so the records differ only there.
    ASSERT_TRUE(RunInChildProcesses(kStations, [&](int station) {
        CustomizationTexts t = SampleTexts();
        t.systemSerial = std::string(16, char('A' + station));
        const CertificationInfo info{"d", "v", "h", "a", "o", 0x4A1, 0};
        for (int i = 0; i < kRecords; ++i) {
            std::string error;
            if (!AppendCertificationRecord(path, CertificationRecord(t, info), [](int ms) { ::usleep(ms * 1000); }, error))
                return false;
        }
        return true;
    }));
    CertificationInfo info{"d", "v", "h", "a", "o", 0x4A1, 0};
    const std::string all = ReadFileText(path);
    std::string expected;
    std::size_t at = 0;
    int records = 0;
    // Every record is whole: the file is a sequence of complete records of one station each.
    while (at < all.size()) {
        bool matched = false;
        for (int station = 0; station < kStations && !matched; ++station) {
            CustomizationTexts t = SampleTexts();
            t.systemSerial = std::string(16, char('A' + station));
            const std::string record = CertificationRecord(t, info);
            // All stations' records have the same length and differ in the serial, so at most one
            // of them can match at a given offset.
            if (all.compare(at, record.size(), record) == 0) {
                at += record.size();
                matched = true;
            }
        }
        ASSERT_TRUE(matched) << "a record is cut or mixed at byte " << at;
        ++records;
    }
    EXPECT_EQ(records, kStations * kRecords);
}

TEST(CertificationRecords, ALockedFileIsTriedAgainThenGivenUp) {
    TestFolder folder("cert-locked");
    const std::string path = folder.Path("Cert.txt");
    const int holder = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(holder, 0);
    // A second descriptor holds an exclusive flock, so every append attempt finds the file locked.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    int waits = 0;
    std::string error;
    EXPECT_FALSE(AppendCertificationRecord(path, "record", [&](int ms) {
        EXPECT_EQ(ms, 100);
        ++waits;
    }, error));
    // The append waits 100 ms between tries: 30 waits mean 31 attempts, then it gives up having
    // written nothing.
    EXPECT_EQ(waits, 30);  // 31 attempts
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    waits = 0;
    EXPECT_TRUE(AppendCertificationRecord(
        path, "record", [&](int) { if (++waits == 3) ::flock(holder, LOCK_UN); }, error));
    EXPECT_EQ(ReadFileText(path), "record");
    ::close(holder);
    // An append to a folder that does not exist fails without retrying to success.
    EXPECT_FALSE(AppendCertificationRecord(folder.Path("no/such/Cert.txt"), "r", [](int) {}, error));
}

// What a station killed in the middle of an append leaves: its note beside the file and
// the start of its record at the end. The next append completes that record, and only
// when the file does end with the record's own start.
TEST(CertificationRecords, ARecordCutShortIsCompletedByTheNextAppend) {
    TestFolder folder("cert-cut");
    const std::string path = folder.Path("Cert.txt"), note = folder.Path(".Cert.txt.pending");
    // The record begins with a line end, as certification records do.
    const struct {
        std::string before;  // the file as the killed station left it
        std::string after;   // after the next append of "next\n"
    } cases[] = {
        {"old\n\r\nrec", "old\n\r\nrecord\nnext\n"},       // cut inside the record: completed
        {"old\n", "old\nnext\n"},                           // nothing of it written
        {"old\n\r\nrecord\n", "old\n\r\nrecord\nnext\n"}, // whole, the note not yet removed
        {"old\n\r\nrecX", "old\n\r\nrecXnext\n"},           // not the record's start: left alone
    };
    for (const auto& c : cases) {
        { std::ofstream(path, std::ios::binary) << c.before; }
        { std::ofstream(note, std::ios::binary) << "TQR-CERT-APPEND 4 9\n\r\nrecord\n"; }
        std::string error;
        // No wait function is passed: completing a cut record needs no waiting on a free file.
        ASSERT_TRUE(AppendCertificationRecord(path, "next\n", {}, error)) << error;
        EXPECT_EQ(ReadFileText(path), c.after) << c.before;
        // The note is gone after every case, whether the record was completed, absent, whole or
        // left alone.
        EXPECT_FALSE(std::filesystem::exists(note)) << c.before;
    }
}

TEST(FactoryLocationsSetting, ReadFromTheFactoryGroupAndTheMissingOneIsNamed) {
    TestFolder folder("factory-locations");
    std::filesystem::create_directories(folder.Dir() / "fw");
    std::filesystem::create_directories(folder.Dir() / "setup");
    std::filesystem::create_directories(folder.Dir() / "cert");
    const std::string d = folder.Dir().string();
    // The [support] group's lots_folder must be ignored. The [factory] group mixes CRLF and LF
    // endings, spaces around '=', and a quoted value.
    const std::string ini = "[support]\nlots_folder=/not/this/one\n\n[factory]\r\nfirmware_root = " + d +
                            "/fw\r\nsetup_root=\"" + d + "/setup\"\ncertification_file=" + d +
                            "/cert/Cert.txt\nlots_folder=" + d + "/lots\nend_test_marker=" + d + "/endtest.txt\n";
    const FactoryLocations l = ParseFactoryLocations(ini);
    EXPECT_EQ(l.firmwareRoot, d + "/fw");
    EXPECT_EQ(l.setupRoot, d + "/setup");
    EXPECT_EQ(l.lotsFolder, d + "/lots");

    // Every folder but lots exists, so the check names just that one.
    auto message = CheckFactoryLocations(l);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("lots folder is not reachable"), std::string::npos) << *message;
    std::filesystem::create_directories(folder.Dir() / "lots");
    EXPECT_FALSE(CheckFactoryLocations(l));
    FactoryLocations unset = l;
    unset.endTestMarker.clear();
    // An empty marker is named with its ini key, so the setting to fill in is plain.
    EXPECT_NE(CheckFactoryLocations(unset).value_or("").find("end-of-test marker is not set (end_test_marker"),
              std::string::npos);
}

}  // namespace
