/*
 * Builds a SimBus holding one simulated drive configured from SimFixtureOptions and serves it over
 * the network as the given kind through SimNetServer. The constructor throws if the firmware
 * preset is unknown or the server cannot listen. The destructor stops the server.
 */
#include "tests/support/NetSimFixture.h"

#include <stdexcept>

#include "sim/DriveIdentity.h"

NetSimFixture::NetSimFixture(sim::NetServeKind kind, SimFixtureOptions options, sim::NetServeOptions net)
    : options_(std::move(options)) {
    sim::DriveSettings settings;
    settings.node = options_.node;
    settings.baud = options_.baud;
    settings.noAppFirmware = options_.noAppFirmware;
    settings.statePath = options_.statePath;
    settings.shortWorkingBlock = options_.shortWorkingBlock;
    if (!options_.bootText.empty()) settings.identity.bootVersion = options_.bootText;
    // Explicit firmware text takes precedence, and the preset is looked up only when no firmware
    // text is given.
    if (!options_.firmware.empty()) {
        settings.firmware = options_.firmware;
    } else {
        const auto text = sim::FirmwarePreset(options_.preset);
        if (!text) throw std::invalid_argument("unknown firmware preset " + options_.preset);
        settings.firmware = *text;
    }
    // Wire timing is on if either the net options or the fixture options ask for it.
    net.wireTiming = net.wireTiming || options_.wireTiming;
    bus_ = std::make_unique<sim::SimBus>();
    bus_->AddDrive(settings);
    server_ = std::make_unique<sim::SimNetServer>(*bus_, net);
    std::string error;
    sim::NetListen where;
    where.kind = kind;
    if (!server_->Listen(where, error)) throw std::runtime_error(error);
    server_->Start();
}

NetSimFixture::~NetSimFixture() { server_->Stop(); }

const char* KindName(sim::NetServeKind kind) {
    // Every kind other than RtuOverTcp is named ModbusTcp.
    return kind == sim::NetServeKind::RtuOverTcp ? "RtuOverTcp" : "ModbusTcp";
}
