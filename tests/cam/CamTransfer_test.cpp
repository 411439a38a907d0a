// The CAM transfers and commands against the virtual drive's CAM firmware, over a pty.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "cam/CamTransfer.h"
#include "tests/model/DriveFixture.h"

namespace {

// Node address used by every request in these tests.
constexpr uint8_t kNode = 1;

// Each test gets its own link to a virtual drive started from the named preset; PlainDrive below
// passes "current" to get a drive without the CAM registers.
class CamDrive : public ::testing::Test {
protected:
    explicit CamDrive(const std::string& preset = "cam") : link_(SimFixtureOptions().Preset(preset)) {}
    LinkOnDrive link_;
};

// A table with a known scale: 90 at degree 90, -45 at degree 270.
std::array<float, kCamTableSize> Values() {
    // The largest magnitude, 90, sets the scale, so the raw values are v / 90 * 16384: 16384,
    // 8192, -8192 and 5461 at degrees 90, 180, 270 and 300.
    std::array<float, kCamTableSize> v{};
    v[90] = 90.0f;
    v[180] = 45.0f;
    v[270] = -45.0f;
    v[300] = 30.0f;
    return v;
}

TEST_F(CamDrive, FirmwareCheckAllowsOnlyTheCamFirmware) {
    EXPECT_EQ(CheckCamFirmware(kNode), CamFirmwareCheck::Allowed);
    // A passing check also leaves the customization number read from the text, 80, in
    // FirmwareVersion.
    EXPECT_EQ(FirmwareVersion.customizationNumber, 80);
    struct Case {
        const char* text;
        CamFirmwareCheck check;
    };
    for (Case c : {Case{"DLKFW 079 V03.10.00", CamFirmwareCheck::WrongFirmware},
                   {"DLKFW 081 V03.10.00", CamFirmwareCheck::WrongFirmware},
                   {"DLKFW 0xx V03.10.00", CamFirmwareCheck::WrongFirmware},  // never the stale 80
                   {"", CamFirmwareCheck::WrongFirmware},
                   {"DLKFW 080 V03.10.00", CamFirmwareCheck::Allowed}}) {
        // The text registers are zeroed before each case, so a shorter text keeps no characters of
        // the one before.
        link_.Drive().Hold(drive::kRegFirmwareText, drive::kFirmwareTextRegisters);
        for (int i = 0; i < drive::kFirmwareTextRegisters; ++i) link_.Drive().SetRegister(uint16_t(drive::kRegFirmwareText + i), 0);
        // Two characters go into each 16-bit register, the first in the high byte; an odd last
        // character is padded with 0.
        for (std::size_t i = 0; i < std::strlen(c.text); i += 2)
            link_.Drive().SetRegister(uint16_t(drive::kRegFirmwareText + i / 2),
                                      uint16_t(uint8_t(c.text[i]) << 8 | (i + 1 < std::strlen(c.text) ? uint8_t(c.text[i + 1]) : 0)));
        EXPECT_EQ(CheckCamFirmware(kNode), c.check) << c.text;
    }
    // With the firmware text read answering with exceptions, the check reports ReadFailed rather
    // than WrongFirmware.
    link_.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegFirmwareText, kMaxAttempts, 4));
    EXPECT_EQ(CheckCamFirmware(kNode), CamFirmwareCheck::ReadFailed);
    EXPECT_EQ(CamFirmwareCheckMessage(CamFirmwareCheck::WrongFirmware).text,
              "The drive's firmware does not match the required one.\n\r"
              "Contact DALK to get the right firmware for Electronic CAM.");
}

TEST_F(CamDrive, SendWritesStopTableSettingsThenStores) {
    CamData cam;
    cam.settings.CAM_HOMING_OFFSET = -1.5f;
    cam.settings.CAM_JOG_VELOCITY = 75;
    cam.settings.CamFlags = 0x0107;
    CamDriveTable drive;
    link_.ClearLog();
    const CamTransferResult r = SendCamToDrive(kNode, Values(), cam, drive);
    ASSERT_TRUE(r.ok) << r.message.text;
    EXPECT_EQ(r.message.text, "CAM data succesfully written to drive");
    EXPECT_EQ(cam.settings.tableScale, 90.0f);

    const std::vector<Request> requests = link_.Requests();
    // Requests are (function, register, count); the first three are the STOP command, the same
    // three writes SendCamCommand makes, followed by 361 one-register table writes.
    std::vector<Request> expected = {{16, 0x3203, 1}, {16, 0x3205, 2}, {16, 0x3204, 1}};
    for (int i = 0; i < kCamTableSize; ++i) expected.emplace_back(16, 0x3000 + i, 1);
    // After the table come the scale, the CAM settings and the 32-bit motion values, and the last
    // write is to 0x2300, after which the drive's nonvolatile copy is checked.
    for (Request s : std::vector<Request>{{16, 0x3200, 2}, {16, 0x3202, 1}, {16, 0x3209, 1}, {16, 0x320A, 1},
                                          {16, 0x0000, 2}, {16, 0x0002, 2}, {16, 0x0004, 2}, {16, 0x0006, 2},
                                          {16, 0x0008, 2}, {16, 0x000A, 2}, {16, 0x0018, 2}, {16, 0x001A, 2},
                                          {16, 0x001C, 2}, {16, 0x001E, 2}, {16, 0x0020, 2}, {16, 0x0022, 2},
                                          {16, 0x2300, 2}})
        expected.push_back(s);
    EXPECT_EQ(requests, expected);

    sim::VirtualDrive& d = link_.Drive();
    EXPECT_EQ(d.Register(0x3204), 10);  // STOP
    EXPECT_EQ(int16_t(d.Register(0x3000 + 90)), 16384);
    EXPECT_EQ(int16_t(d.Register(0x3000 + 180)), 8192);
    EXPECT_EQ(int16_t(d.Register(0x3000 + 270)), -8192);
    EXPECT_EQ(int16_t(d.Register(0x3000 + 300)), 5461);  // 30/90 * 16384 = 5461.33
    EXPECT_EQ(int32_t(d.Register32(0x3200)), 11520);
    EXPECT_EQ(d.Register(0x3209), 0x0107);
    EXPECT_EQ(d.Register(0x320A), 1600);
    // The homing offset of -1.5 degrees becomes -1.5 * 128 = -192 counts; the default PPR of 1600
    // lands in 0x320A.
    EXPECT_EQ(int32_t(d.Register32(0x0000)), -192);
    EXPECT_EQ(int32_t(d.Register32(0x0002)), 460800);  // 3600 degrees
    EXPECT_EQ(int32_t(d.Register32(0x0022)), 75);
    ASSERT_TRUE(d.NonVolatile().stored);
    EXPECT_EQ(d.NonVolatile().stored->at(0x3000 + 90), 16384);
}

TEST_F(CamDrive, FailurePartWayLeavesTheTableIncompleteAndNothingStored) {
    CamData cam;
    CamDriveTable drive;
    link_.FailRegister(0x3000 + 200);
    link_.ClearLog();
    const CamTransferResult r = SendCamToDrive(kNode, Values(), cam, drive);
    EXPECT_FALSE(r.ok);
    // A write the drive refuses still ends as Completed, not Cancelled or ConnectionLost; the
    // failure shows in ok, the entry count and the warning note.
    EXPECT_EQ(r.end, OperationEnd::Completed);
    EXPECT_EQ(r.tableEntriesWritten, 200);
    EXPECT_TRUE(r.tableIncomplete);
    EXPECT_EQ(r.message.text, std::string("Unable to write cam data!") + kCamTableIncompleteNote);
    EXPECT_EQ(r.message.icon, MessageIcon::Warning);
    const auto requests = link_.Requests();
    // The failed write is the last request: nothing after it is tried, and no store follows.
    EXPECT_EQ(std::get<1>(requests.back()), 0x3000 + 200);
    // Entries before the failure keep their new values on the drive.
    EXPECT_EQ(int16_t(link_.Drive().Register(0x3000 + 180)), 8192);
    EXPECT_FALSE(link_.Drive().NonVolatile().stored);
}

TEST_F(CamDrive, FailingStopSendsNoTable) {
    CamData cam;
    CamDriveTable drive;
    link_.FailRegister(0x3204);
    link_.ClearLog();
    const CamTransferResult r = SendCamToDrive(kNode, Values(), cam, drive);
    EXPECT_FALSE(r.ok);
    // Sending stops at the failed STOP, before any table entry or store; since no entry was
    // written, the table is not marked incomplete.
    EXPECT_FALSE(r.tableIncomplete);
    EXPECT_EQ(r.message.text, "Unable to send command to drive!");
    for (const Request& q : link_.Requests()) {
        EXPECT_FALSE(std::get<1>(q) >= 0x3000 && std::get<1>(q) <= 0x3000 + 360) << std::get<1>(q);
        EXPECT_NE(std::get<1>(q), drive::kRegStoreCommand);
    }
}

TEST_F(CamDrive, BadInputSendsNothing) {
    CamData cam;
    CamDriveTable drive;
    auto values = Values();
    values[12] = std::nanf("");
    link_.ClearLog();
    CamTransferResult r = SendCamToDrive(kNode, values, cam, drive);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.text.find("CAM degree 12"), std::string::npos);
    cam.settings.CAM_Cfg_Enc_PPR = 0;
    r = SendCamToDrive(kNode, Values(), cam, drive);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.text.find("Encoder Pulses per revolution"), std::string::npos);
    // Both refusals happen before any request, so the log stays empty.
    EXPECT_TRUE(link_.Requests().empty());
}

TEST_F(CamDrive, CancelAndDeadLinkStopAtOnce) {
    CamData cam;
    CamDriveTable drive;
    // The callback declines once done reaches 10, leaving 9 entries written and 3 + 9 requests:
    // the STOP triple and those entries.
    OperationProgress cancelAt10{[](int done, int, const std::string&) { return done < 10; }};
    link_.ClearLog();
    CamTransferResult r = SendCamToDrive(kNode, Values(), cam, drive, cancelAt10);
    EXPECT_EQ(r.end, OperationEnd::Cancelled);
    EXPECT_EQ(r.tableEntriesWritten, 9);
    EXPECT_TRUE(r.tableIncomplete);
    EXPECT_EQ(link_.Requests().size(), 3u + 9u);

    link_.Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
    link_.ClearLog();
    // One silent exchange before: the get's first silent read is the second in a row.
    EXPECT_NE(ReadObject(kNode, 0x1000, 2), 0);
    // Once the link counts as lost, the get stops instead of retrying each read, so at most two
    // reads' worth of attempts reach the log.
    r = GetCamFromDrive(kNode, cam, drive);
    EXPECT_EQ(r.end, OperationEnd::ConnectionLost);
    EXPECT_EQ(r.message.text, kConnectionLostMessage);
    EXPECT_LE(link_.Requests().size(), 2u * kMaxAttempts);
}

TEST_F(CamDrive, GetReadsTableAndSettingsOnlyWhenAllArrive) {
    sim::VirtualDrive& d = link_.Drive();
    d.SetRegister(0x3000 + 10, 8192);
    d.SetRegister(0x3000 + 20, uint16_t(-16384));
    d.SetRegister32(0x3200, 11520);
    d.SetRegister(0x3202, 3);
    d.SetRegister(0x3209, 0xA525);
    d.SetRegister(0x320A, 2000);
    d.SetRegister32(0x0004, uint32_t(-192));
    d.SetRegister32(0x001C, 321);

    CamData cam;
    cam.pointCount = 1;
    cam.points[0] = {5, CamCubic, 1.0f, 0};
    const CamData before = cam;
    CamDriveTable drive;
    // The failure lasts kMaxAttempts exchanges, so the first get fails and the second, run as is,
    // succeeds.
    link_.FailRegister(0x0004, kMaxAttempts);
    CamTransferResult r = GetCamFromDrive(kNode, cam, drive);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.text, "Unable to read cam data!");
    EXPECT_EQ(cam, before);  // nothing half-read

    r = GetCamFromDrive(kNode, cam, drive);
    ASSERT_TRUE(r.ok) << r.message.text;
    EXPECT_EQ(r.message.text, "CAM data succesfully read from drive");
    EXPECT_EQ(drive.raw[10], 8192);
    // With scale 11520 / 128 = 90, raw 8192 becomes 45.0 and -16384 becomes -90.0; -192 counts at
    // 0x0004 become a homing position of -1.5 degrees.
    EXPECT_EQ(cam.table[10], 450 * 0.1);
    EXPECT_EQ(cam.table[20], -900 * 0.1);
    EXPECT_EQ(cam.table[0], 0.0);
    EXPECT_EQ(cam.settings.tableScale, 90.0f);
    EXPECT_EQ(cam.settings.CAM_Cfg_Num_Plates, 3);
    EXPECT_EQ(cam.settings.CamFlags, 0xA525);
    EXPECT_EQ(cam.settings.CAM_Cfg_Enc_PPR, 2000);
    EXPECT_EQ(cam.settings.CAM_HOMING_POSITION, -1.5f);
    EXPECT_EQ(cam.settings.CAM_HOMING_OVERRUN, 3600.0f);
    EXPECT_EQ(cam.settings.CAM_POS_VELOCITY, 321);
    // The get replaces the table and the settings but leaves the points and their count as they
    // were.
    EXPECT_EQ(cam.pointCount, 1);
    EXPECT_EQ(cam.points[0], before.points[0]);
}

TEST_F(CamDrive, CommandsAndTheStatusTheyLeave) {
    link_.ClearLog();
    // A command is three writes: 0x3203, then the 32-bit argument at 0x3205, then the code at
    // 0x3204.
    ASSERT_EQ(SendCamCommand(kNode, 0, drive::kCamCmdAbsPositioning, -192), 0);
    EXPECT_EQ(link_.Requests(), (std::vector<Request>{{16, 0x3203, 1}, {16, 0x3205, 2}, {16, 0x3204, 1}}));
    EXPECT_EQ(int32_t(link_.Drive().Register32(0x3205)), -192);

    struct Step {
        uint16_t code;
        int32_t status;
        uint16_t bits;  // Error_Register bits 12-15
    };
    const Step steps[] = {
        {drive::kCamCmdStart, -70, 0x0000},        // not homed yet: CAM Error!
        {drive::kCamCmdHoming, 20, 0x5000},        // Homing Ok, InPosition + HomeOK
        {drive::kCamCmdJogPlus, 50, 0xC000},       // Jog in progress, CMD Active
        {drive::kCamCmdStop, 60, 0x5000},          // Jog Ok
        {drive::kCamCmdStart, 70, 0xE000},         // CAM in progress: CAM Active
        {drive::kCamCmdAbsPositioning, -40, 0xE000},
        {drive::kCamCmdStop, 0, 0x5000},
    };
    // Each step depends on the ones before it: the virtual firmware's status and Error_Register
    // bits follow from the sequence of commands.
    for (const Step& s : steps) {
        ASSERT_EQ(SendCamCommand(kNode, 0, s.code, 0), 0);
        const auto status = ReadCamStatus(kNode);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->status, s.status) << "code " << s.code;
        EXPECT_EQ(status->errorRegister & 0xF000, s.bits) << "code " << s.code;
    }
    EXPECT_STREQ(CamStatusText(70), "CAM in progress");
    EXPECT_STREQ(CamStatusText(-110), "CAM Read Error!");
    // A status code with no text gives "<< UNKNOWN >>".
    EXPECT_STREQ(CamStatusText(15), "<< UNKNOWN >>");

    link_.Drive().SetRegister(0x1028, 400);
    link_.Drive().SetRegister32(0x1000, uint32_t(-100));
    auto sample = ReadCamStatus(kNode);
    ASSERT_TRUE(sample);
    // Position -100 at 400 steps per revolution is -100 / 400 * 360 = -90.0 degrees.
    EXPECT_EQ(CamMotorDegreesText(*sample), "-90.0");
    sample->stepsPerRevolution = 0;
    // With zero steps per revolution the text is "----" rather than a division by zero.
    EXPECT_EQ(CamMotorDegreesText(*sample), "----");
    link_.FailRegister(0x1028, kMaxAttempts);
    // A failed read of the steps-per-revolution register makes the whole status read fail.
    EXPECT_FALSE(ReadCamStatus(kNode));
}

class PlainDrive : public CamDrive {
protected:
    PlainDrive() : CamDrive("current") {}
};

TEST_F(PlainDrive, HasNoCamRegisters) {
    // Without the CAM firmware the check fails, and the drive does not hold the CAM command
    // register.
    EXPECT_EQ(CheckCamFirmware(kNode), CamFirmwareCheck::WrongFirmware);
    EXPECT_FALSE(link_.Drive().Holds(0x3204));
}

}  // namespace
