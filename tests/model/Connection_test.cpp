/*
 * Tests for ConnectDrive over a LinkOnDrive virtual drive. They cover the order of the identity
 * reads and which failing read stops the connection, which marks a field unknown and which marks a
 * feature unavailable. They also cover a drive without application firmware, the table choice
 * online and offline, the emergency flag and ReadObjectRow's output after a failed read.
 */
#include <gtest/gtest.h>

#include "tests/model/DriveFixture.h"

namespace {

// Each entry is (function, first register, count); a full connection issues exactly these twelve
// function 3 reads, in this order.
const std::vector<Request> kFullSequence = {
    {3, 0x4000, 2}, {3, 0x4080, 8},  {3, 0x40A2, 2}, {3, 0x4088, 16}, {3, 0x4098, 1}, {3, 0x40A4, 16},
    {3, 0x100C, 1}, {3, 0x100B, 1},  {3, 0x1120, 1}, {3, 0x4099, 8},  {3, 0x40A1, 1}, {3, 0x1202, 1},
};

TEST(Connection, ReadsTheIdentityInOrderAndFillsEveryField) {
    LinkOnDrive d;
    // The temperature and voltage registers get known values so that both fields can be checked as
    // decimal text.
    d.Drive().SetRegister(0x100C, 41);
    d.Drive().SetRegister(0x100B, 24);
    // The log is cleared just before connecting so that only ConnectDrive's requests are compared.
    d.ClearLog();
    const ConnectionResult r = ConnectDrive(1);
    ASSERT_TRUE(r.connected) << r.stopMessage;
    EXPECT_EQ(d.Requests(), kFullSequence);
    EXPECT_EQ(Connected, 1);
    EXPECT_EQ(r.fields.driveStatus, "00000000H");
    EXPECT_EQ(r.fields.systemCode, "VJ4012-A");
    EXPECT_EQ(r.fields.serialNumber, "00012345H");
    EXPECT_EQ(r.fields.firmwareVersion, d.Drive().FirmwareText());
    EXPECT_EQ(r.fields.firmwareChecksum, "A1B2H");
    EXPECT_EQ(r.fields.userVersion, "USER V1.00");
    EXPECT_EQ(r.fields.temperature, "41");
    EXPECT_EQ(r.fields.voltage, "24");
    EXPECT_EQ(r.fields.bootVersion, "BOOT V1.04");
    EXPECT_EQ(r.fields.bootChecksum, "5C3DH");
    EXPECT_EQ(r.fields.calibration, "OK");
    EXPECT_EQ(FirmwareVersion.major, 3);
    EXPECT_EQ(FirmwareVersion.minor, 10);
    EXPECT_FALSE(LegacyDictionary());
    EXPECT_EQ(DriveRegisterAvailable, 1);
    EXPECT_EQ(AnalogInputFilterAvailable, 1);
    EXPECT_FALSE(r.emergency);
}

TEST(Connection, EachRegisterFailureStopsOrContinuesAsTheDriveInfoExpects) {
    struct Case {
        uint16_t reg;
        const char* stop;  // nullptr: the connection completes
    };
    // A failing system code, firmware, checksum, temperature, voltage or boot read ends the
    // connection with its message. Serial number and user version fall back to kUnknownText
    // instead. Failures at 0x1120 and 0x1202 only clear AnalogInputFilterAvailable and
    // DriveRegisterAvailable.
    const Case cases[] = {
        {0x4000, "Unable to establish a connection with the drive!"},
        {0x4080, "Unable to get system code!"},
        {0x40A2, nullptr},
        {0x4088, "Unable to get firmware version!"},
        {0x4098, "Unable to get firmware checksum!"},
        {0x40A4, nullptr},
        {0x100C, "Unable to read drive temperature!"},
        {0x100B, "Unable to read drive voltage!"},
        {0x1120, nullptr},
        {0x4099, "Unable to read boot version!"},
        {0x40A1, "Unable to read boot checksum!"},
        {0x1202, nullptr},
    };
    LinkOnDrive d;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.reg);
        // Reset each pass so that an earlier successful case cannot leave it at 1.
        Connected = 0;
        // Removes the previous case's fault, so that exactly one register fails per pass.
        d.Drive().ClearFaults();
        d.FailRegister(c.reg);
        d.ClearLog();
        const ConnectionResult r = ConnectDrive(1);
        EXPECT_EQ(r.connected, c.stop == nullptr);
        EXPECT_EQ(Connected, c.stop == nullptr ? 1 : 0);
        EXPECT_EQ(r.stopMessage, c.stop ? c.stop : "");
        // The sequence ends at the failing register when it stops.
        const auto requests = d.Requests();
        ASSERT_FALSE(requests.empty());
        // A stopped connection sends nothing after the failing read, and a completed one ends with
        // 0x1202, the last read of the full sequence.
        EXPECT_EQ(std::get<1>(requests.back()), c.stop ? c.reg : 0x1202);
        if (c.stop) {
            EXPECT_FALSE(r.fields.calibration.has_value());
            continue;
        }
        if (c.reg == 0x40A2) {
            EXPECT_EQ(r.fields.serialNumber, kUnknownText);
        }
        if (c.reg == 0x40A4) {
            EXPECT_EQ(r.fields.userVersion, kUnknownText);
        }
        EXPECT_EQ(AnalogInputFilterAvailable, c.reg == 0x1120 ? 0 : 1);
        EXPECT_EQ(DriveRegisterAvailable, c.reg == 0x1202 ? 0 : 1);
    }
}

TEST(Connection, DriveWithoutApplicationFirmwareReadsOnlyStatusAndBoot) {
    LinkOnDrive d(SimFixtureOptions().NoAppFirmware());
    d.Drive().SetCalibrationMissing(true);
    // The legacy table is preset so the check below shows the connection leaves it unchanged.
    SelectDictionary(true);  // the choice is left as it was
    d.ClearLog();
    const ConnectionResult r = ConnectDrive(1);
    ASSERT_TRUE(r.connected) << r.stopMessage;
    // Without application firmware, only the status read and the two boot reads are sent.
    EXPECT_EQ(d.Requests(), (std::vector<Request>{{3, 0x4000, 2}, {3, 0x4099, 8}, {3, 0x40A1, 1}}));
    EXPECT_EQ(r.fields.firmwareVersion, kMissingText);
    EXPECT_EQ(r.fields.systemCode, kUnknownText);
    EXPECT_EQ(r.fields.driveStatus, kNoNumberText);
    EXPECT_EQ(r.fields.calibration, "NO");
    EXPECT_FALSE(r.fields.calibrationOk);
    EXPECT_TRUE(LegacyDictionary());
    EXPECT_EQ(DriveRegisterAvailable, 0);
    EXPECT_EQ(FirmwareVersion.major, 0);
}

TEST(Connection, DictionaryFollowsTheFirmwareOnlineAndIsCurrentOffline) {
    for (const char* preset : {"legacy", "legacy-group"}) {
        SCOPED_TRACE(preset);
        LinkOnDrive d(SimFixtureOptions().Preset(preset));
        const ConnectionResult r = ConnectDrive(1);
        ASSERT_TRUE(r.connected);
        EXPECT_TRUE(LegacyDictionary());
        EXPECT_TRUE(r.dictionaryChanged);
        // Once offline, the next connection sends no request, returns to the current table and
        // reports default field texts.
        Link().offline = 1;
        d.ClearLog();
        const ConnectionResult off = ConnectDrive(1);
        EXPECT_TRUE(off.connected);
        EXPECT_FALSE(LegacyDictionary());
        EXPECT_TRUE(off.dictionaryChanged);
        EXPECT_TRUE(d.Requests().empty());
        EXPECT_EQ(off.fields.systemCode, "");
        EXPECT_EQ(off.fields.serialNumber, "00000000H");
        EXPECT_EQ(off.fields.calibration, "OK");
    }
}

TEST(Connection, EmergencyConditionIsReported) {
    LinkOnDrive d;
    // A value of 0x0100 in register 0x1202 is reported as an emergency, and the value is kept in
    // DriveRegisterValue.
    d.Drive().SetRegister(0x1202, 0x0100);
    const ConnectionResult r = ConnectDrive(1);
    ASSERT_TRUE(r.connected);
    EXPECT_TRUE(r.emergency);
    EXPECT_EQ(DriveRegisterValue, 0x100u);
}

TEST(Connection, ReadObjectRowKeepsItsOutputWhenTheReadFails) {
    LinkOnDrive d;
    d.Drive().SetRegister32(0x1015, 4321);
    uint32_t out = 0;
    // ReadObjectRow returns false on success and fills the 32-bit output from this two-register
    // row.
    ASSERT_FALSE(ReadObjectRow(1, FindObjectRow(0x1015), &out));
    EXPECT_EQ(out, 4321u);
    d.FailRegister(0x1010);
    uint16_t small = 77;
    // On failure it returns true and leaves the 16-bit output of the one-register row as it was.
    EXPECT_TRUE(ReadObjectRow(1, FindObjectRow(0x1010), &small));
    EXPECT_EQ(small, 77);
}

}  // namespace
