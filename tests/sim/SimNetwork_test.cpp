// The virtual drive behind a network: its command line, and libmodbus's Modbus TCP
// master as an independent client of the gateway.
#include <gtest/gtest.h>

#include <modbus/modbus.h>

#include "sim/SimNetwork.h"
#include "sim/SimOptions.h"

namespace {

TEST(SimNetwork, CommandLineTakesBothKindsOnLoopbackByDefault) {
    sim::SimCommandLine cmd;
    std::string error;
    ASSERT_TRUE(sim::ParseSimCommandLine({"--listen", "0", "--modbus-tcp", "[::1]:1502", "--listen", "0.0.0.0:4001",
                                          "--drop-after", "7"},
                                         cmd, error))
        << error;
    ASSERT_EQ(cmd.listen.size(), 3u);
    EXPECT_EQ(cmd.listen[0].kind, sim::NetServeKind::RtuOverTcp);
    EXPECT_EQ(cmd.listen[0].host, "127.0.0.1");
    EXPECT_EQ(cmd.listen[0].port, 0);
    EXPECT_EQ(cmd.listen[1].kind, sim::NetServeKind::ModbusTcp);
    EXPECT_EQ(cmd.listen[1].host, "::1");
    EXPECT_EQ(cmd.listen[1].port, 1502);
    EXPECT_EQ(cmd.listen[2].host, "0.0.0.0");
    EXPECT_EQ(cmd.dropAfterRequests, 7);
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--listen", "65536"}, {"--modbus-tcp", "host:"}, {"--listen", "[::1]"}, {"--drop-after", "0"}, {"--listen"}}) {
        EXPECT_FALSE(sim::ParseSimCommandLine(bad, cmd, error)) << bad[0];
        EXPECT_FALSE(error.empty());
    }
}

// A drive at node 3 behind a Modbus TCP listener left at its default address; a standard client
// reads and writes it by unit id, and a different unit gets no reply.
TEST(SimNetwork, GatewayAnswersLibmodbusByUnitAndTransaction) {
    sim::SimBus bus;
    sim::DriveSettings drive;
    drive.node = 3;
    bus.AddDrive(drive);
    bus.Drive(0).SetRegister(0x1202, 0x4321);
    sim::SimNetServer server(bus);
    std::string error;
    sim::NetListen where;
    where.kind = sim::NetServeKind::ModbusTcp;
    ASSERT_TRUE(server.Listen(where, error)) << error;
    // rfind at position 0 is a prefix test: the URL names the protocol and loopback, and the port
    // after it is taken from Port() for the client.
    EXPECT_EQ(server.Url().rfind("modbus-tcp://127.0.0.1:", 0), 0u) << server.Url();
    server.Start();

    modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.Port());
    ASSERT_EQ(modbus_connect(ctx), 0);
    // A 200 ms response time-out makes the unanswered unit-4 read fail quickly instead of waiting
    // the library's default.
    modbus_set_response_timeout(ctx, 0, 200000);
    uint16_t value = 0;
    modbus_set_slave(ctx, 3);
    EXPECT_EQ(modbus_read_registers(ctx, 0x1202, 1, &value), 1);
    EXPECT_EQ(value, 0x4321);
    EXPECT_EQ(modbus_write_register(ctx, 0x1202, 0x1111), 1);
    EXPECT_EQ(bus.Drive(0).Register(0x1202), 0x1111);
    // Another unit: the drive behind the gateway does not answer.
    modbus_set_slave(ctx, 4);
    // libmodbus returns -1 when no reply arrives within the time-out.
    EXPECT_EQ(modbus_read_registers(ctx, 0x1202, 1, &value), -1);
    modbus_close(ctx);
    modbus_free(ctx);
    // Answered counts replies only: the read and write at unit 3, not the request for unit 4.
    EXPECT_EQ(server.Answered(), 2);
    server.Stop();
}

}  // namespace
