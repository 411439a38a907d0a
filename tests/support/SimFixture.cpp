/*
 * Turns SimFixtureOptions into the settings of a single virtual drive, puts that drive on a new
 * SimBus and starts the bus. It throws when the firmware preset is unknown or the bus cannot
 * start; the destructor stops the bus.
 */
#include "tests/support/SimFixture.h"

#include <stdexcept>

#include "sim/DriveIdentity.h"

SimFixture::SimFixture(SimFixtureOptions options) : options_(std::move(options)) {
    sim::DriveSettings settings;
    settings.node = options_.node;
    settings.baud = options_.baud;
    settings.noAppFirmware = options_.noAppFirmware;
    settings.statePath = options_.statePath;
    settings.shortWorkingBlock = options_.shortWorkingBlock;
    // An empty boot text keeps the identity's default.
    if (!options_.bootText.empty()) settings.identity.bootVersion = options_.bootText;
    if (!options_.firmware.empty()) {
        settings.firmware = options_.firmware;
    } else {
        const auto text = sim::FirmwarePreset(options_.preset);
        // A preset name that yields no text ends the construction here.
        if (!text) throw std::invalid_argument("unknown firmware preset " + options_.preset);
        settings.firmware = *text;
    }
    sim::SimBusOptions busOptions;
    busOptions.wireTiming = options_.wireTiming;
    busOptions.queuedReplyDelayMs = options_.queuedReplyDelayMs;
    bus_ = std::make_unique<sim::SimBus>(busOptions);
    bus_->AddDrive(settings);
    std::string error;
    if (!bus_->Start(error)) throw std::runtime_error(error);
}

SimFixture::~SimFixture() { bus_->Stop(); }
