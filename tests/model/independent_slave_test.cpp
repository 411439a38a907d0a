// The connection sequence gives the same fields against libmodbus as an independent
// slave loaded with the virtual drive's registers as against the virtual drive itself:
// what the tool reads is what is on the wire, not what our own drive happens to do.
#include <gtest/gtest.h>

#include "comm/Modbus.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"
#include "tests/support/ModbusPeer.h"
#include "tests/support/PtyBridge.h"
#include "tests/support/SimFixture.h"

namespace {

constexpr uint16_t kFirst = 0x1000;
constexpr int kCount = 0x5000;  // 0x1000..0x5FFF: objects, identity, commands structure

ConnectionResult ConnectOn(const std::string& path) {
    Engine().ClosePort();
    Link().interCharTimeoutMs = 50;
    Link().responseTimeoutMs = 300;
    EXPECT_EQ(Engine().OpenPort(path, 57600, 0), 0) << SerialPort().LastErrorText();
    Link().errorCount = 0;
    ConnectionResult r = ConnectDrive(1);
    Engine().ClosePort();
    return r;
}

void ExpectSameFields(const DriveInfoFields& a, const DriveInfoFields& b) {
    EXPECT_EQ(a.driveStatus, b.driveStatus);
    EXPECT_EQ(a.systemCode, b.systemCode);
    EXPECT_EQ(a.serialNumber, b.serialNumber);
    EXPECT_EQ(a.firmwareVersion, b.firmwareVersion);
    EXPECT_EQ(a.firmwareChecksum, b.firmwareChecksum);
    EXPECT_EQ(a.userVersion, b.userVersion);
    EXPECT_EQ(a.temperature, b.temperature);
    EXPECT_EQ(a.voltage, b.voltage);
    EXPECT_EQ(a.bootVersion, b.bootVersion);
    EXPECT_EQ(a.bootChecksum, b.bootChecksum);
    EXPECT_EQ(a.calibration, b.calibration);
}

TEST(IndependentSlave, ConnectionReadsTheSameFieldsAsFromTheVirtualDrive) {
    for (const char* preset : {"current", "legacy", "indexing"}) {
        SCOPED_TRACE(preset);
        SimFixture sim(SimFixtureOptions().Preset(preset));
        const ConnectionResult fromSim = ConnectOn(sim.SlavePath());
        ASSERT_TRUE(fromSim.connected) << fromSim.stopMessage;
        const bool legacyFromSim = LegacyDictionary();

        PtyBridge bridge;
        LibModbusSlave slave(bridge.PeerPath(), 1, kFirst, kCount);
        for (int reg = kFirst; reg < kFirst + kCount; ++reg)
            if (sim.Drive().Holds(uint16_t(reg))) slave.Register(uint16_t(reg)) = sim.Drive().Register(uint16_t(reg));
        SelectDictionary(!legacyFromSim);  // the second connection must choose again
        const ConnectionResult fromPeer = ConnectOn(bridge.ToolPath());
        ASSERT_TRUE(fromPeer.connected) << fromPeer.stopMessage;
        ExpectSameFields(fromSim.fields, fromPeer.fields);
        EXPECT_EQ(LegacyDictionary(), legacyFromSim);
        EXPECT_EQ(Link().errorCount, 0) << "libmodbus answers every register of its block";
    }
}

}  // namespace
