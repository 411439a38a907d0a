// A bus backup of three virtual drives at 57,600 bit/s with wire timing, against the
// line's limit for the same requests: each request and its reply at 10 bits per
// character with a 3.5-character silence after each frame, and the scan's response
// time-out for every node that does not answer. The requests are those the drives
// heard (identity, objects, commands structure) plus one probe per empty node. The last
// line is the ratio of the backup's wall time to that limit; the line before it also
// counts the engine's fixed pause after each reply, as bench_link does.
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "config/BusBackup.h"
#include "config/BusScan.h"
#include "sim/DriveIdentity.h"
#include "sim/SimBus.h"

namespace {

constexpr uint32_t kBaud = 57600;
constexpr int kDriveNodes[] = {9, 64, 120};
constexpr const char* kPresets[] = {"current", "indexing", "current"};

double CharUs() { return 10.0 * 1e6 / kBaud; }

// Request and reply characters of one answered request.
double AnsweredLimitUs(const sim::LoggedRequest& r) {
    int request = 8, reply = 8;
    if (r.function == 3) reply = 5 + 2 * r.count;
    if (r.function == 16) request = 9 + 2 * r.count;
    return (request + 3.5 + reply + 3.5) * CharUs();
}

}  // namespace

int main() {
    sim::SimBus bus(sim::SimBusOptions{.wireTiming = true, .live = false, .linkPath = {}});
    for (int i = 0; i < 3; ++i) {
        sim::DriveSettings s;
        s.node = uint8_t(kDriveNodes[i]);
        s.baud = kBaud;
        s.firmware = *sim::FirmwarePreset(kPresets[i]);
        s.identity.serialNumber = 0x1000u + uint32_t(i);
        bus.AddDrive(s);
    }
    std::string error;
    if (!bus.Start(error)) {
        std::fprintf(stderr, "cannot start the bus: %s\n", error.c_str());
        return 1;
    }
    Link().interCharTimeoutMs = kInterCharTimeoutMs;
    if (Engine().OpenPort(bus.SlavePath(), kBaud, 0) != 0) {
        std::fprintf(stderr, "cannot open %s\n", bus.SlavePath().c_str());
        return 1;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench-backup-" + std::to_string(::getpid()));
    BackupOptions options;
    options.bitRate = kBaud;
    int64_t scanEndUs = 0, lastStepUs = 0, longestGapUs = 0;
    std::string longestGapAt;
    options.progress.report = [&](int, int, const std::string& what) {
        const int64_t now = clk::NowUs();
        if (lastStepUs && now - lastStepUs > longestGapUs) {
            longestGapUs = now - lastStepUs;
            longestGapAt = what;
        }
        lastStepUs = now;
        if (what == "Scanning the bus") scanEndUs = now;
        return true;
    };
    const int64_t start = clk::NowUs();
    const BusRunReport report = BackupBus(folder.string(), options);
    const double wallUs = double(clk::NowUs() - start);
    Engine().ClosePort();
    bus.Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    int answered = 0;
    double answeredUs = 0;
    for (std::size_t i = 0; i < bus.DriveCount(); ++i)
        for (const auto& r : bus.Drive(i).RequestLog()) {
            ++answered;
            answeredUs += AnsweredLimitUs(r);
        }
    const int absent = kMaxNodeId - int(std::size(kDriveNodes));
    const double absentUs = absent * ((8 + 3.5) * CharUs() + kScanResponseTimeoutMs * 1000.0);
    const double limitUs = answeredUs + absentUs;
    int saved = 0;
    for (const auto& d : report.drives) saved += d.outcome == BusDriveOutcome::Saved;
    std::printf("backup of nodes 1..127 at %u bit/s, drives at 9, 64 (indexing), 120: %d of %zu saved\n\n",
                unsigned(kBaud), saved, report.drives.size());
    const double scanUs = double(scanEndUs - start);
    std::printf("%-22s %7s %14s %14s\n", "requests", "count", "wire limit ms", "wall ms");
    std::printf("%-22s %7d %14.1f %14.1f\n", "answered (all drives)", answered, answeredUs / 1000,
                (wallUs - scanUs) / 1000);
    std::printf("%-22s %7d %14.1f %14s\n", "empty nodes (probes)", absent, absentUs / 1000, "");
    std::printf("%-22s %7s %14s %14.1f\n", "(scan, 127 probes)", "", "", scanUs / 1000);
    std::printf("%-22s %7d %14.1f   wall %.1f ms\n", "whole backup", answered + absent, limitUs / 1000, wallUs / 1000);
    std::printf("longest step %.1f ms before %s\n", longestGapUs / 1000.0, longestGapAt.c_str());
    // bench_link's limit also counts the fixed pause the engine keeps after every reply.
    const double pauseUs = answered * Engine().timing.replyPauseMs * 1000.0;
    std::printf("with the engine's %u ms pause after each reply: %.1f ms, ratio %.3f\n",
                unsigned(Engine().timing.replyPauseMs), (limitUs + pauseUs) / 1000, wallUs / (limitUs + pauseUs));
    std::printf("ratio: %.3f\n", wallUs / limitUs);
    return saved == int(std::size(kDriveNodes)) && report.manifestWritten ? 0 : 1;
}
