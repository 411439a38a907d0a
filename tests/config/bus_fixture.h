#pragma once
// A bus of virtual drives at their own nodes and bit rates, with the tool's engine on
// its serial line. The tool's settings point at the bus, so bit-rate changes go through
// the real close / reopen of the port, and the bus answers only drives set to the rate
// the port is at.
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "sim/DriveIdentity.h"
#include "sim/SimBus.h"

struct BusDrive {
    uint8_t node = 1;
    uint32_t baud = 57600;
    std::string systemCode = "VJ4012-A";
    std::string preset = "current";
};

inline int BaudIndexOf(uint32_t baud) {
    for (int i = 0; i < kBaudTableSize; ++i)
        if (kBaudTable[i] == baud) return i;
    throw std::invalid_argument("no such bit rate");
}

class BusFixture {
public:
    explicit BusFixture(const std::vector<BusDrive>& drives, uint32_t toolBaud = 57600, bool wireTiming = false)
        : bus(sim::SimBusOptions{.wireTiming = wireTiming, .live = false, .linkPath = {}}) {
        for (const BusDrive& d : drives) {
            sim::DriveSettings s;
            s.node = d.node;
            s.baud = d.baud;
            s.firmware = *sim::FirmwarePreset(d.preset);
            s.identity.systemCode = d.systemCode;
            bus.AddDrive(s);
        }
        std::string error;
        if (!bus.Start(error)) throw std::runtime_error(error);
        link.interCharTimeoutMs = kInterCharTimeoutMs;
        settings.SetDevice(bus.SlavePath());
        settings.baudIndex = BaudIndexOf(toolBaud);
        if (engine.OpenPort(settings) != 0) throw std::runtime_error("cannot open " + bus.SlavePath());
    }
    ~BusFixture() {
        engine.ClosePort();
        bus.Stop();
    }

    sim::SimBus bus;
    TSerial port;
    LinkState link;
    ModbusEngine engine{port, link};
    CommSettings settings;
};
