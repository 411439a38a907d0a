// The capping application program: writing 1 to its cycle command (User_Long_Var[12])
// runs one capping cycle through its phases (fast approach, slow screwing until the
// cap turns are done, torque reached, return, done); writing 0 stops it at once. The
// debug values (cap angle, speed, current, torque, phase) follow the cycle whenever
// they are read.
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "drive/CamRegisters.h"
#include "drive/TuneRegisters.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

constexpr int64_t kFastApproachMs = 300;
constexpr int64_t kTorqueHoldMs = 200;
constexpr int64_t kReturnMs = 300;
constexpr int64_t kShortestScrewMs = 200;
constexpr int64_t kLongestScrewMs = 5000;
constexpr float kKt = 0.45f;  // Nm per A of the simulated motor

struct CapCycle {
    bool running = false;
    bool stopping = false;  // stopped: the live values go to rest once
    int64_t startMs = 0;
};

// Time of the slow phase: the cap turns (0.1 rev) at the slow speed (0.1 rpm).
int64_t ScrewMs(int32_t capTurns, int32_t slowSpeed) {
    if (capTurns <= 0 || slowSpeed <= 0) return kShortestScrewMs * 2;
    const double ms = double(capTurns) / 10.0 / (double(slowSpeed) / 10.0 / 60.0) * 1000.0;
    return std::clamp<int64_t>(int64_t(ms), kShortestScrewMs, kLongestScrewMs);
}

}  // namespace

void VirtualDrive::InstallCapping() {
    // The CAM firmware keeps its own settings in these user variables.
    if (ParseFirmwareText(settings_.firmware).number == drive::kCamFirmwareCustomization) return;
    auto cycle = std::make_shared<CapCycle>();
    auto update = [this, cycle]() {
        using namespace drive;
        // Outside a cycle the user variables are plain storage.
        if (!cycle->running && !cycle->stopping) return;
        cycle->stopping = false;
        int32_t phase = kCapPhaseIdle;
        double speed = 0;    // 0.1 rpm
        double current = 0;  // mA
        const int32_t fast = int32_t(bank_.Get32(kRegCapFastSpeed));
        const int32_t slow = int32_t(bank_.Get32(kRegCapSlowSpeed));
        const int32_t limit = int32_t(bank_.Get32(kRegCapCurrentLimit));
        if (cycle->running) {
            const int64_t t = clockMs_ - cycle->startMs;
            const int64_t screw = ScrewMs(int32_t(bank_.Get32(kRegCapMaxCapTurns)), slow);
            if (t < kFastApproachMs) {
                phase = kCapPhaseFastApproach, speed = fast, current = limit * 0.3;
            } else if (t < kFastApproachMs + screw) {
                const double f = double(t - kFastApproachMs) / double(screw);
                phase = kCapPhaseSlowScrewing, speed = slow, current = limit * (0.3 + 0.6 * f);
            } else if (t < kFastApproachMs + screw + kTorqueHoldMs) {
                phase = kCapPhaseTorqueReached, current = limit;
            } else if (t < kFastApproachMs + screw + kTorqueHoldMs + kReturnMs) {
                phase = kCapPhaseReturn, speed = -fast, current = limit * 0.2;
            } else {
                phase = kCapPhaseDone;
            }
            // The cap's angle: what the slow phase has turned so far.
            const double screwed = double(std::clamp<int64_t>(t - kFastApproachMs, 0, screw));
            const double degrees = double(slow) / 10.0 / 60.0 * 360.0 * screwed / 1000.0 * 10.0;
            bank_.Set32(kRegCapDegrees, std::bit_cast<uint32_t>(float(degrees)));
        }
        bank_.Set32(kRegCapCyclePhase, uint32_t(phase));
        bank_.Set32(kRegCapSpeedAbs, std::bit_cast<uint32_t>(float(std::fabs(speed))));
        bank_.Set32(kRegCapIrms, std::bit_cast<uint32_t>(float(current)));
        bank_.Set32(kRegCapKt, std::bit_cast<uint32_t>(kKt));
        bank_.Set32(kRegCapTorque, std::bit_cast<uint32_t>(float(current / 1000.0 * kKt)));
    };
    // The whole user-variable area: the cycle command acts on write, the live values are
    // brought up to date before any read of the area.
    const uint16_t first = 0x0000, last = uint16_t(drive::kRegCapTorque + 1);
    bank_.AddHandler({first, last, [update](uint16_t, uint16_t) { update(); }, nullptr,
                      [this, cycle, update](uint16_t at, RegisterSpan values) {
                          for (std::size_t i = 0; i < values.size(); ++i) bank_.Set(uint16_t(at + i), values[i]);
                          const uint32_t end = uint32_t(at) + uint32_t(values.size());
                          if (at <= drive::kRegCapCycleCommand + 1 && end > drive::kRegCapCycleCommand) {
                              const bool start = bank_.Get32(drive::kRegCapCycleCommand) == 1;
                              if (start && !cycle->running) cycle->startMs = clockMs_;
                              if (!start && cycle->running) {
                                  cycle->stopping = true;
                                  bank_.Set32(drive::kRegCapDegrees, 0);
                              }
                              cycle->running = start;
                          }
                          update();
                          return uint8_t(0);
                      }});
}

}  // namespace sim
