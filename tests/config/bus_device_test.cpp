// A drive's bus settings: read, store behind the write guards, reset and find it again.
#include <gtest/gtest.h>

#include "config/BusScan.h"
#include "config/DeviceConfig.h"
#include "drive/Registers.h"
#include "tests/config/bus_fixture.h"

namespace {

constexpr DeviceStoreTiming kNoWaits{0, 0, 0};

TEST(DeviceConfig, WorkingCycleItemsFollowTheFirmwaresCustomizationNumber) {
    const std::string indexing = *sim::FirmwarePreset("indexing");
    const std::string custom = *sim::FirmwarePreset("custom-defaults");
    EXPECT_EQ(WorkingCycleBase(indexing.c_str(), indexing.size()), 0x20);
    EXPECT_EQ(WorkingCycleBase(custom.c_str(), custom.size()), 0x130);
    EXPECT_EQ(WorkingCycleBase("DLKFW", 5), 0);  // too short: no customization number
    EXPECT_EQ(WorkingCycleItems(0x20),
              (std::array<std::string, 4>{"#020 : No Cycle", "#021 : Indexing", "#022 : No Cycle", "#023 : No Cycle"}));
    EXPECT_EQ(WorkingCycleItems(0x130), (std::array<std::string, 4>{"#130", "#131", "#132", "#133"}));
}

TEST(DeviceConfig, ReadsNodeBitRateCycleAndFirmware) {
    BusFixture f({{.node = 9, .baud = 38400, .preset = "indexing"}}, 38400);
    f.bus.Drive().SetRegister(drive::kRegWorkingCycle, 0x21);
    const DeviceSettings s = ReadDeviceSettings(f.engine, 9);
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(s.nodeId, 9);
    EXPECT_EQ(s.baudCode, 2);
    EXPECT_EQ(s.workingCycle, 0x21);
    EXPECT_EQ(s.cycleBase, 0x20);

    f.link.responseTimeoutMs = 100;
    // A drive that does not answer: every read that is made fails with its own text,
    // and nothing is read after the working cycle.
    const DeviceSettings none = ReadDeviceSettings(f.engine, 10);
    EXPECT_EQ(none.failures, (std::vector<std::string>{devmsg::kCannotGetNode, devmsg::kCannotGetBaud,
                                                       devmsg::kCannotGetCycle}));
}

TEST(DeviceConfig, NodeChangeIsStoredAndConfirmedAtTheNewNodeAfterAReset) {
    BusFixture f({{.node = 5, .preset = "indexing"}});
    auto& drive = f.bus.Drive();
    const DeviceStoreRequest request{.nodeId = 12, .baudCode = 1, .cycleValue = 0x21};

    ASSERT_EQ(StoreDeviceSettings(f.engine, 5, request, kNoWaits), "");
    // Written with the guard bytes, to the old node, and kept until the reset.
    EXPECT_EQ(drive.Node(), 5);
    EXPECT_EQ(drive.Register(drive::kRegWorkingCycle), 0x21);
    EXPECT_TRUE(drive.NonVolatile().stored.has_value());

    const ResetVerifyResult result = ResetAndVerify(f.engine, f.settings, 5, request, 2000);
    EXPECT_TRUE(result.answered) << result.Message();
    EXPECT_EQ(result.systemCode, "VJ4012-A");
    EXPECT_EQ(result.Message(), "The drive answers at node 12 at 57.6K bit/s.");
    EXPECT_EQ(drive.Node(), 12);
    EXPECT_EQ(f.link.responseTimeoutMs, 1500);
    EXPECT_EQ(f.link.singleTry, 0);
    f.link.responseTimeoutMs = 100;
    EXPECT_NE(f.engine.ReadObject(5, drive::kRegSystemCode, 8), 0);
}

TEST(DeviceConfig, BitRateChangeIsFoundAtTheNewRateAndTheToolsRateIsKept) {
    BusFixture f({{.node = 5, .baud = 57600}});
    const DeviceStoreRequest request{.nodeId = 5, .baudCode = 2, .cycleValue = 0};
    ASSERT_EQ(StoreDeviceSettings(f.engine, 5, request, kNoWaits), "");

    const ResetVerifyResult result = ResetAndVerify(f.engine, f.settings, 5, request, 2000);
    EXPECT_TRUE(result.answered) << result.Message();
    EXPECT_EQ(f.bus.Drive().BaudRate(), 38400u);
    EXPECT_EQ(f.settings.baudIndex, BaudIndexOf(57600));
    EXPECT_EQ(f.port.BaudRate(), 57600u);
    // At the tool's rate the drive is gone now.
    f.link.responseTimeoutMs = 100;
    EXPECT_NE(f.engine.ReadObject(5, drive::kRegSystemCode, 8), 0);
}

TEST(DeviceConfig, RefusalsAndFailuresStopBeforeTheLaterWrites) {
    BusFixture f({BusDrive{.node = 5}});
    auto& drive = f.bus.Drive();
    // 115.2K is refused before anything goes out.
    EXPECT_EQ(StoreDeviceSettings(f.engine, 5, {.nodeId = 5, .baudCode = 0, .cycleValue = 0}, kNoWaits),
              devmsg::kBaudNotSupported);
    EXPECT_TRUE(drive.RequestLog().empty());

    f.link.responseTimeoutMs = 100;
    drive.AddFault({.kind = sim::FaultKind::NoReply, .reg = drive::kRegBitRateCode});
    EXPECT_EQ(StoreDeviceSettings(f.engine, 5, {.nodeId = 7, .baudCode = 3, .cycleValue = 1}, kNoWaits),
              devmsg::kCannotStoreBaud);
    for (const auto& r : drive.RequestLog()) {
        EXPECT_NE(r.first, drive::kRegWorkingCycle);
        EXPECT_NE(r.first, drive::kRegStoreCommand);
    }
    // Only the guarded node write before the failure is kept (the drive keeps it by itself).
    ASSERT_TRUE(drive.NonVolatile().stored.has_value());
    EXPECT_EQ(drive.NonVolatile().stored->at(drive::kRegNodeNumber), 7);
}

TEST(DeviceConfig, VerifySaysWhereTheDriveShouldAnswerWhenItDoesNot) {
    BusFixture f({BusDrive{.node = 5}});
    // Nothing was stored: after the reset the drive is still at node 5.
    const ResetVerifyResult result =
        ResetAndVerify(f.engine, f.settings, 5, {.nodeId = 20, .baudCode = 3, .cycleValue = 0}, 300);
    EXPECT_FALSE(result.answered);
    EXPECT_NE(result.Message().find("does not answer at node 20 at 19.2K bit/s"), std::string::npos);
    EXPECT_EQ(f.settings.baudIndex, BaudIndexOf(57600));
    EXPECT_EQ(f.engine.ReadObject(5, drive::kRegSystemCode, 8), 0);
}

}  // namespace
