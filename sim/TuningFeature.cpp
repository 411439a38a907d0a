// Feedback tuning samples: every 2 ms the drive records the commanded speed of the axis
// and the speed its position loop actually reaches, into a buffer of 8 pairs that a
// read of the sample block empties. The loop is a second-order response to the
// commanded speed: Feedback_Kp sets how fast it follows, Feedback_Kv how well damped it
// is, so the overshoot a technician sees on the chart changes with the gains.
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <numbers>

#include "drive/TuneRegisters.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

struct SpeedPair {
    int16_t theoretical;
    int16_t real;
};

struct TuningLoop {
    int64_t lastSampleMs = -1;
    double commanded = 0;  // Hz at the last sample
    double real = 0;       // Hz
    double realRate = 0;   // Hz/s
    uint32_t noise = 12345;
    std::deque<SpeedPair> buffer;  // at most one block; older samples are overwritten
};

// Natural frequency and damping of the position loop from its gains.
double LoopOmega(uint16_t kp) { return 2 * std::numbers::pi * std::clamp(5.0 + kp / 10.0, 5.0, 80.0); }
double LoopDamping(uint16_t kv) { return std::clamp(0.05 + kv / 40.0, 0.05, 2.0); }

int16_t RawSpeed(double hz, double stepsPerRev) {
    // Hz -> rpm x 8; 0x7FFF is the drive's "no sample" mark, never a speed.
    const double raw = std::round(hz * 60.0 * 8.0 / std::max(stepsPerRev, 1.0));
    return int16_t(std::clamp(raw, -32768.0, 32766.0));
}

}  // namespace

void VirtualDrive::InstallTuning() {
    bank_.Hold(drive::kRegTuningSamples, drive::kTuningSampleRegisters, uint16_t(drive::kTuningNoSample));
    auto loop = std::make_shared<TuningLoop>();
    auto sample = [this, loop]() {
        if (loop->lastSampleMs < 0) loop->lastSampleMs = clockMs_;
        const int64_t due = (clockMs_ - loop->lastSampleMs) / drive::kTuningSamplePeriodMs;
        if (due <= 0) return;
        const double spr = double(bank_.Get(drive::kRegMotorSpr));
        const double omega = LoopOmega(bank_.Get(drive::kRegFeedbackKp));
        const double zeta = LoopDamping(bank_.Get(drive::kRegFeedbackKv));
        const double target = axis_.velocity;
        const double from = loop->commanded;
        // A long pause leaves only the newest block's worth to compute.
        const int64_t skip = std::max<int64_t>(0, due - 4 * drive::kTuningPairsPerBlock);
        for (int64_t n = 1; n <= due; ++n) {
            const double commanded = from + (target - from) * double(n) / double(due);
            constexpr int kSubSteps = 8;
            constexpr double h = drive::kTuningSamplePeriodMs / 1000.0 / kSubSteps;
            if (n > skip) {
                for (int i = 0; i < kSubSteps; ++i) {
                    const double accel = omega * omega * (commanded - loop->real) - 2 * zeta * omega * loop->realRate;
                    loop->realRate += accel * h;
                    loop->real += loop->realRate * h;
                }
            } else {
                loop->real = commanded;
                loop->realRate = 0;
            }
            loop->noise = loop->noise * 1103515245u + 12345u;
            const double jitter = (double(loop->noise >> 16 & 0xFF) - 127.5) / 127.5;  // -1 .. 1
            loop->buffer.push_back({RawSpeed(commanded, spr), RawSpeed(loop->real + jitter * 2.0, spr)});
            while (loop->buffer.size() > std::size_t(drive::kTuningPairsPerBlock)) loop->buffer.pop_front();
        }
        loop->commanded = target;
        loop->lastSampleMs += due * drive::kTuningSamplePeriodMs;
    };
    bank_.AddHandler({drive::kRegTuningSamples,
                      uint16_t(drive::kRegTuningSamples + drive::kTuningSampleRegisters - 1),
                      [this, loop, sample](uint16_t, uint16_t) {
                          sample();
                          // Pairs as the drive keeps them in memory: little-endian speeds,
                          // theoretical first; slots without a new sample say so.
                          for (int k = 0; k < drive::kTuningPairsPerBlock; ++k) {
                              SpeedPair p{drive::kTuningNoSample, drive::kTuningNoSample};
                              if (!loop->buffer.empty()) {
                                  p = loop->buffer.front();
                                  loop->buffer.pop_front();
                              }
                              const uint16_t t = uint16_t(p.theoretical), r = uint16_t(p.real);
                              bank_.Set(uint16_t(drive::kRegTuningSamples + 2 * k), uint16_t((t & 0xFF) << 8 | t >> 8));
                              bank_.Set(uint16_t(drive::kRegTuningSamples + 2 * k + 1), uint16_t((r & 0xFF) << 8 | r >> 8));
                          }
                      },
                      [](uint16_t, RegisterSpan) { return exception::kIllegalAddress; }, nullptr});
}

}  // namespace sim
