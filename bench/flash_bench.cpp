// A full firmware update of the virtual drive at 115200 and 57600 bit/s with wire
// timing and the drive's own flash times, against the limit: every request and reply
// at 10 bits per character, a 3.5-character silence before each frame, the engine's
// 2 ms pause after each reply (as bench_link counts it: the pause may overlap the next
// silence), and the drive's erase, block programming and start times. The verification reads after the update count too; the wait for the drive's
// restart is left out (the virtual drive is back at once). Last line: the worse ratio.
#include <algorithm>
#include <cstdio>
#include <string>

#include "comm/Modbus.h"
#include "common/Clock.h"
#include "firmware/FlashProgram.h"
#include "sim/SimBus.h"

namespace {

struct Frame {
    int request;
    int reply;
    int busyMs;
    int count;
};

// Characters of the frames of a full update (function 3 of n registers: 8 / 5 + 2n;
// function 16 of n registers: 9 + 2n / 8).
double LimitUs(uint32_t baud) {
    using sim::VirtualDrive;
    const int blocks = drive::kFirmwareImageWords / drive::kFlashBufferRegisters;  // 896
    const Frame frames[] = {
        {8, 7, 0, 1},                                      // presence
        {11, 8, VirtualDrive::kFlashEraseMs, 1},           // erase
        {8, 7, 0, 1},                                      // erase result
        {11, 8, 0, 2},                                     // block length, twice
        {13, 8, 0, 1},                                     // start address
        {73, 8, 0, blocks},                                // buffers
        {11, 8, VirtualDrive::kFlashProgramBlockMs, blocks},  // program orders
        {11, 8, VirtualDrive::kFlashStartMs, 1},           // final order
        {8, 7, 0, 1},                                      // checksum
        {8, 9, 0, 1},                                      // status
    };
    const double charUs = 10.0 * 1e6 / baud;
    double us = 0;
    for (const Frame& f : frames) {
        const double wire = (f.request + 3.5 + f.reply + 3.5) * charUs;
        us += f.count * (wire + 2000.0 + f.busyMs * 1000.0);
    }
    return us;
}

bool Run(uint32_t baud, double& ratio) {
    sim::SimBus bus(sim::SimBusOptions{.wireTiming = true, .live = false, .linkPath = {}});
    sim::DriveSettings s;
    s.baud = baud;
    bus.AddDrive(s);
    std::string error;
    if (!bus.Start(error)) {
        std::fprintf(stderr, "cannot start the bus: %s\n", error.c_str());
        return false;
    }
    if (Engine().OpenPort(bus.SlavePath(), baud, 0) != 0) {
        std::fprintf(stderr, "cannot open %s\n", bus.SlavePath().c_str());
        return false;
    }
    Link().interCharTimeoutMs = 50;
    FirmwareImage image;
    for (std::size_t i = 0; i < drive::kFirmwareImageBytes; ++i) image.bytes[i] = uint8_t(i * 7 + (i >> 6));
    const uint16_t checksum = drive::FirmwareChecksum({image.bytes.data(), drive::kFirmwareImageBytes});
    image.bytes[drive::kFirmwareImageBytes] = uint8_t(checksum);
    image.bytes[drive::kFirmwareImageBytes + 1] = uint8_t(checksum >> 8);
    image.lastWordIndex = drive::kFirmwareImageWords - 1;
    FlashTiming timing;
    timing.restartWaitMs = 0;

    const int tx = Link().txCount;
    const int errors = Link().errorCount;
    const int64_t start = clk::NowUs();
    const FlashRun run = ProgramFlash(1, image, {}, timing);
    const double wallUs = double(clk::NowUs() - start);
    Engine().ClosePort();
    bus.Stop();
    const double limitUs = LimitUs(baud);
    ratio = wallUs / limitUs;
    std::printf("%8u %10d %8d %12.1f %12.1f %8.3f  %s\n", unsigned(baud), Link().txCount - tx, Link().errorCount - errors,
                limitUs / 1000, wallUs / 1000, ratio, run.Ok() ? "verified" : run.detail.c_str());
    return run.Ok();
}

}  // namespace

int main() {
    std::printf("full firmware update (57,344 bytes), wire timing, drive flash times: erase %d ms, %d ms a block, "
                "start %d ms\n\n",
                sim::VirtualDrive::kFlashEraseMs, sim::VirtualDrive::kFlashProgramBlockMs,
                sim::VirtualDrive::kFlashStartMs);
    std::printf("%8s %10s %8s %12s %12s %8s\n", "bit/s", "exchanges", "errors", "limit ms", "wall ms", "ratio");
    double worst = 0;
    bool ok = true;
    for (uint32_t baud : {115200u, 57600u}) {
        double ratio = 0;
        ok = Run(baud, ratio) && ok;
        worst = std::max(worst, ratio);
    }
    std::printf("ratio: %.3f\n", worst);
    return ok ? 0 : 1;
}
