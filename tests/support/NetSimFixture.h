#pragma once
// NetSimFixture: one virtual drive behind a network, served by a thread on a free port of
// 127.0.0.1, as a device server (RTU over TCP) or a Modbus TCP gateway.
//
//   NetSimFixture sim(sim::NetServeKind::ModbusTcp);
//   TSerial port; port.Open(sim.Url(), sim.Baud());
//
// The drive options are those of SimFixture; the destructor stops the server.
#include <memory>
#include <string>

#include "sim/SimNetwork.h"
#include "tests/support/SimFixture.h"

class NetSimFixture {
public:
    explicit NetSimFixture(sim::NetServeKind kind, SimFixtureOptions options = {}, sim::NetServeOptions net = {});
    ~NetSimFixture();
    NetSimFixture(const NetSimFixture&) = delete;
    NetSimFixture& operator=(const NetSimFixture&) = delete;

    std::string Url() const { return server_->Url(); }
    uint32_t Baud() const { return options_.baud; }
    sim::VirtualDrive& Drive() { return bus_->Drive(0); }
    sim::SimNetServer& Server() { return *server_; }

private:
    SimFixtureOptions options_;
    std::unique_ptr<sim::SimBus> bus_;
    std::unique_ptr<sim::SimNetServer> server_;
};

// The kind as a word for test names ("RtuOverTcp", "ModbusTcp").
const char* KindName(sim::NetServeKind kind);
