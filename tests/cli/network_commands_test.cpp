// tqrctl with --port tcp://... and modbus-tcp://...: the everyday commands against the
// virtual drive behind a network, the virtual drive program's own network flags, and a
// connection dropped in the middle of an operation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/OperationProgress.h"
#include "tests/firmware/FirmwareFixture.h"
#include "tests/support/NetSimFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

namespace {

using sim::NetServeKind;

RunResult NetworkCtl(const std::string& url, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", url, "--timeout", "300"});
    return RunTqrctl(args);
}

class NetworkCommands : public ::testing::TestWithParam<NetServeKind> {};

TEST_P(NetworkCommands, InfoGetConfigSaveFlashAndScan) {
    NetSimFixture sim(GetParam(), SimFixtureOptions().Firmware("ZRB04_4 V03.10.02"));
    TestFolder dir("net-cli");
    sim.Drive().SetRegister(0x1011, 1234);

    RunResult r = NetworkCtl(sim.Url(), {"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Firmware Version: "), std::string::npos) << r.out;

    r = NetworkCtl(sim.Url(), {"get", "Max_Current"});
    EXPECT_EQ(r.out, "1011 Max_Current = 1234 (4D2H)\n") << r.err;

    const std::string cfg = dir.Path("drive.cfg");
    r = NetworkCtl(sim.Url(), {"config", "save", cfg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(std::filesystem::file_size(cfg), 0u);

    // The firmware update with its long order waits; verified by the drive's checksum.
    const std::vector<uint8_t> image = PatternFile(2);
    WriteBytes(dir.Path("ZRB04_402.ebi"), image);
    r = NetworkCtl(sim.Url(), {"--yes", "flash", dir.Path("ZRB04_402.ebi")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Firmware downloaded succesfully!"), std::string::npos) << r.out;
    EXPECT_EQ(sim.Drive().Flash().checksum, uint16_t(image[57344] | image[57345] << 8));

    // The bus scan: only the current rate (the tool cannot change the serial side's).
    r = NetworkCtl(sim.Url(), {"scan", "--to", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 device found at 57600 bit/s (3 probes"), std::string::npos) << r.out;
}

TEST_P(NetworkCommands, AConnectionDroppedMidOperationIsALostDrive) {
    sim::NetServeOptions net;
    net.dropAfterRequests = 15;
    NetSimFixture sim(GetParam(), {}, net);
    TestFolder dir("net-cli-drop");
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = NetworkCtl(sim.Url(), {"config", "save", dir.Path("drive.cfg")});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(kConnectionLostMessage), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(sim.Url()), std::string::npos) << "the message names the address: " << r.err;
    // Within the dead-link time (two silent exchanges of three 300 ms attempts), with
    // room for the program's start on a busy machine.
    EXPECT_LT(took, std::chrono::milliseconds(2 * 3 * 300 + 1500));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("drive.cfg")));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, NetworkCommands, ::testing::Values(NetServeKind::RtuOverTcp, NetServeKind::ModbusTcp),
                         [](const auto& info) { return std::string(KindName(info.param)); });

TEST(NetworkCommandsProgram, VirtualDriveServesBothKindsFromItsCommandLine) {
    const std::pair<const char*, const char*> kinds[] = {{"--listen", "tcp://127.0.0.1:"},
                                                         {"--modbus-tcp", "modbus-tcp://127.0.0.1:"}};
    for (const auto& [flag, prefix] : kinds) {
        SCOPED_TRACE(flag);
        SimProcess sim({flag, "0"});
        ASSERT_EQ(sim.Path().rfind(prefix, 0), 0u) << sim.Path();
        const RunResult r = NetworkCtl(sim.Path(), {"read", "0x1202"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const RunResult refused = NetworkCtl("tcp://127.0.0.1", {"read", "0x1202"});
    EXPECT_EQ(refused.status, 2) << "a malformed port name is bad input";
    EXPECT_NE(refused.err.find("port number is missing"), std::string::npos) << refused.err;
}

}  // namespace
