// A scan of nodes 1..127 at 57600 bit/s with three virtual drives on the bus at wire
// timing, against the line's limit: for each probe the request (and reply) characters
// at 10 bits each, a 3.5-character silence after each frame, and the scan's response
// time-out for every node that does not answer. Prints a table by kind of probe; the
// last line is the ratio of the scan's wall time to that limit.
#include <cstdio>
#include <string>
#include <vector>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "config/BusScan.h"
#include "drive/Registers.h"
#include "sim/DriveIdentity.h"
#include "sim/SimBus.h"

namespace {

constexpr uint32_t kBaud = 57600;
constexpr int kBaudIndex = 3;
constexpr int kDriveNodes[] = {9, 64, 120};
constexpr int kRequestChars = 8;
constexpr int kReplyChars = 2 * drive::kSystemCodeRegisters + 5;

double CharUs() { return 10.0 * 1e6 / kBaud; }
double PresentLimitUs() { return (kRequestChars + 3.5 + kReplyChars + 3.5) * CharUs(); }
double AbsentLimitUs() { return (kRequestChars + 3.5) * CharUs() + kScanResponseTimeoutMs * 1000.0; }

struct Row {
    const char* kind;
    int probes = 0;
    double totalUs = 0;
    double limitUs = 0;
};

}  // namespace

int main() {
    sim::SimBus bus(sim::SimBusOptions{.wireTiming = true, .live = false, .linkPath = {}});
    for (int node : kDriveNodes) {
        sim::DriveSettings s;
        s.node = uint8_t(node);
        s.baud = kBaud;
        s.firmware = *sim::FirmwarePreset("current");
        bus.AddDrive(s);
    }
    std::string error;
    if (!bus.Start(error)) {
        std::fprintf(stderr, "cannot start the bus: %s\n", error.c_str());
        return 1;
    }
    TSerial port;
    LinkState link;
    link.interCharTimeoutMs = kInterCharTimeoutMs;
    ModbusEngine engine(port, link);
    CommSettings settings;
    settings.SetDevice(bus.SlavePath());
    settings.baudIndex = kBaudIndex;
    if (engine.OpenPort(settings) != 0) {
        std::fprintf(stderr, "cannot open %s\n", bus.SlavePath().c_str());
        return 1;
    }

    BusScan scan(engine, settings);
    Row present{"drive answers"}, absent{"no drive"};
    int64_t probeStart = 0;
    bool answered = false;
    scan.probing = [&](int, int) {
        answered = false;
        probeStart = clk::NowUs();
    };
    scan.found = [&](const ScanResult&) { answered = true; };
    scan.probed = [&](int, int) {
        Row& row = answered ? present : absent;
        ++row.probes;
        row.totalUs += double(clk::NowUs() - probeStart);
    };
    const int64_t start = clk::NowUs();
    const bool found = scan.Run({.firstNode = 1, .lastNode = 127, .stopAtFirst = false, .currentRateOnly = true});
    const double wallUs = double(clk::NowUs() - start);
    engine.ClosePort();
    bus.Stop();

    present.limitUs = present.probes * PresentLimitUs();
    absent.limitUs = absent.probes * AbsentLimitUs();
    const double limitUs = present.limitUs + absent.limitUs;
    std::printf("scan of nodes 1..127 at %u bit/s, drives at", unsigned(kBaud));
    for (int node : kDriveNodes) std::printf(" %d", node);
    std::printf(": %zu found%s\n\n", scan.Results().size(), found ? "" : " (none!)");
    std::printf("%-14s %7s %14s %14s %14s\n", "probe", "count", "avg ms", "wire limit ms", "total ms");
    for (const Row* r : {&present, &absent}) {
        std::printf("%-14s %7d %14.3f %14.3f %14.1f\n", r->kind, r->probes, r->probes ? r->totalUs / r->probes / 1000 : 0.0,
                    (r == &present ? PresentLimitUs() : AbsentLimitUs()) / 1000, r->totalUs / 1000);
    }
    std::printf("%-14s %7d %14s %14.1f %14.1f\n", "whole scan", present.probes + absent.probes, "", limitUs / 1000,
                wallUs / 1000);
    std::printf("ratio: %.3f\n", wallUs / limitUs);
    return scan.Results().size() == std::size(kDriveNodes) ? 0 : 1;
}
