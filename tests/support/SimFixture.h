#pragma once
// SimFixture: one virtual drive on a pseudo-terminal, served by a thread, for tests
// that talk to a drive over a real serial line.
//
//   SimFixture sim;                          // node 1, 57600 bit/s, current firmware
//   SimFixture sim(SimFixtureOptions().Node(5).Preset("indexing").WireTiming());
//   TSerial port; port.Open(sim.SlavePath(), sim.Baud());
//   sim.Drive().SetRegister(0x1010, 500);    // set up the drive
//   sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, 0x4000, 1));  // once
//   sim.Drive().RequestLog();                // what the drive heard
//
// The drive answers only frames sent at its bit rate: open the port at Baud().
// Everything on VirtualDrive is thread-safe, so tests may use it while the bus runs.
// The destructor stops the bus and closes the terminal.
#include <cstdint>
#include <memory>
#include <string>

#include "sim/SimBus.h"
#include "sim/VirtualDrive.h"

struct SimFixtureOptions {
    uint8_t node = 1;
    std::string preset = "current";  // a firmware preset (sim::FirmwarePreset)
    std::string firmware;            // a firmware text; wins over the preset
    uint32_t baud = 57600;
    bool wireTiming = false;
    bool noAppFirmware = false;
    std::string statePath;           // non-volatile memory file; empty: in memory only
    bool shortWorkingBlock = false;  // an older drive: 10 registers of working parameters
    std::string bootText;            // boot loader text at 0x4099; empty: the default
    int queuedReplyDelayMs = 0;      // a slow drive answering every request this late, in order

    SimFixtureOptions& Node(uint8_t n) { node = n; return *this; }
    SimFixtureOptions& Preset(std::string p) { preset = std::move(p); return *this; }
    SimFixtureOptions& Firmware(std::string f) { firmware = std::move(f); return *this; }
    SimFixtureOptions& Baud(uint32_t b) { baud = b; return *this; }
    SimFixtureOptions& WireTiming(bool on = true) { wireTiming = on; return *this; }
    SimFixtureOptions& NoAppFirmware(bool on = true) { noAppFirmware = on; return *this; }
    SimFixtureOptions& StatePath(std::string p) { statePath = std::move(p); return *this; }
    SimFixtureOptions& ShortWorkingBlock(bool on = true) { shortWorkingBlock = on; return *this; }
    SimFixtureOptions& BootText(std::string t) { bootText = std::move(t); return *this; }
    SimFixtureOptions& QueuedReplyDelay(int ms) { queuedReplyDelayMs = ms; return *this; }
};

class SimFixture {
public:
    explicit SimFixture(SimFixtureOptions options = {});
    ~SimFixture();
    SimFixture(const SimFixture&) = delete;
    SimFixture& operator=(const SimFixture&) = delete;

    const std::string& SlavePath() const { return bus_->SlavePath(); }
    uint32_t Baud() const { return options_.baud; }
    sim::VirtualDrive& Drive() { return bus_->Drive(0); }
    sim::SimBus& Bus() { return *bus_; }

private:
    SimFixtureOptions options_;
    std::unique_ptr<sim::SimBus> bus_;
};
