// The running drive: a simulated axis driven by the motion command registers, the
// application execution flag, alarms with their reset, the error history with its
// working times, and the digital I/O with input simulation.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/Clock.h"
#include "drive/OperateRegisters.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

struct AlarmKind {
    const char* name;
    uint32_t statusBit;     // status word bit, or 0
    uint16_t driveBit;      // Drive_Register bit, or 0
    uint8_t errorCode;      // logged in the error history
};
// Two entries share one error code, so the error history alone cannot tell those alarms apart. The
// feedback row has no status bit and reports through Drive_Register only.
constexpr AlarmKind kAlarms[] = {
    {"thermal", 1u << 2, 0, 0x15},        {"voltage", 1u << 3, 0, 0x16},
    {"current", 1u << 4, 0, 0x17},        {"software", 1u << 5, 0, 0x19},
    {"open-phase", 1u << 7, 0, 0x33},     {"analog-calibration", 1u << 8, 0, 0x28},
    {"bridge-time", 1u << 9, 0, 0x17},    {"current-regulation", 1u << 11, 0, 0x5B},
    {"hardware", 1u << 15, 0, 0x27},      {"watchdog", 1u << 17, 0, 0x1A},
    {"power-fail", 1u << 20, 0, 0x18},    {"eeprom", 1u << 21, 0, 0x59},
    {"voltage-ripple", 1u << 28, 0, 0x32}, {"current-setting", 1u << 31, 0, 0x36},
    {"feedback", 0, drive::kDrvFeedbackError, 0x5F},
};
// The count comes from the array, so a new row shows up in AlarmIndex and AlarmNames without
// further edits.
constexpr int kAlarmCount = int(sizeof kAlarms / sizeof kAlarms[0]);

// Exact, case-sensitive match on the table name; an unknown or empty name gives -1.
int AlarmIndex(const std::string& name) {
    for (int i = 0; i < kAlarmCount; ++i)
        if (name == kAlarms[i].name) return i;
    return -1;
}

// Advance walks the axis in steps of at most this length: 12 ms of elapsed time runs steps of 5, 5
// and 2 ms.
constexpr double kStepSeconds = 0.005;       // integration step of the axis
// At 5 ms a step, the cap bounds one call to 12000 steps. Working and served time still count the
// whole gap.
constexpr int64_t kLongestAdvanceMs = 60000;  // a longer pause moves the axis this much at most
constexpr uint16_t kTriggerInput = 1u << 0;  // input 0 starts an armed trigger movement
constexpr uint16_t kSyncInput = 1u << 1;     // input 1 starts an armed SYNC movement
// Mask of inputs 0-7; simulated inputs and written outputs are both cut to it.
constexpr uint16_t kInputBits = 0x00FF;

}  // namespace

// ---- time -----------------------------------------------------------------------------

void VirtualDrive::UseManualClock() {
    Lock lock(mutex_);
    manualClock_ = true;
    // The reference time is reset to 0 rather than left unset, so the first AdvanceClock(ms)
    // already counts ms.
    manualNowMs_ = 0;
    clockMs_ = 0;
}

void VirtualDrive::AdvanceClock(int64_t ms) {
    Lock lock(mutex_);
    // A negative ms moves manual time back, and Advance ignores times not after clockMs_. After
    // -100, a following +150 counts only 50 ms.
    manualNowMs_ += ms;
    Advance(manualNowMs_);
}

// Fractional seconds are dropped here; the double keeps accumulating them.
uint32_t VirtualDrive::WorkingTime() const { Lock lock(mutex_); return uint32_t(workingSeconds_); }
void VirtualDrive::SetWorkingTime(uint32_t seconds) { Lock lock(mutex_); workingSeconds_ = seconds; }
AxisState VirtualDrive::Axis() const { Lock lock(mutex_); return axis_; }

void VirtualDrive::Advance(int64_t nowMs) {
    // A negative clockMs_ means no reference yet, so the first call only records the time and
    // counts nothing.
    if (clockMs_ < 0) {
        clockMs_ = nowMs;
        return;
    }
    // Repeated or earlier times do nothing, so calling twice with the same time is harmless.
    if (nowMs <= clockMs_) return;
    const int64_t dt = nowMs - clockMs_;
    clockMs_ = nowMs;
    // Both counters advance by the same amount. Working time can be overwritten by SetWorkingTime
    // and stamps error entries, while served time is the base for scheduled alarms.
    workingSeconds_ += double(dt) / 1000.0;
    servedSeconds_ += double(dt) / 1000.0;
    // Due alarms fire before the axis moves for this interval. RaiseAlarmLocked stops the axis, so
    // the loop below then does nothing.
    for (auto it = scheduledAlarms_.begin(); it != scheduledAlarms_.end();) {
        if (servedSeconds_ >= it->second) {
            RaiseAlarmLocked(it->first);
            it = scheduledAlarms_.erase(it);
        } else {
            ++it;
        }
    }
    double left = double(std::min(dt, kLongestAdvanceMs)) / 1000.0;
    // The loop ends as soon as the axis stops, for example on arrival, and the rest of the
    // interval is dropped. The tolerance absorbs floating leftovers from repeated subtraction.
    while (left > 1e-9 && axis_.moving) {
        const double h = std::min(left, kStepSeconds);
        StepAxis(h);
        left -= h;
    }
}

// ---- axis -----------------------------------------------------------------------------

namespace {

// Speed limits and ramps from the motion objects: Profile_Velocity within
// [Min_Profile_Velocity, Max_Profile_Velocity]; the ramps are the times in ms from stand
// still to the profile speed.
struct Profile {
    // Profile speed after clamping, at least 1.
    double speed;
    // Lower speed while travelling or creeping to a target, clamped to [0, maximum].
    double minSpeed;
    double accel;  // Hz/s; 0: at once
    double decel;
};

// A ramp in ms becomes a rate: speed 2000 with a 500 ms ramp gives 4000 Hz/s. A zero ramp gives 0,
// which approach treats as an instant change.
double Rate(double speed, uint16_t ms) { return ms == 0 ? 0 : speed / (double(ms) / 1000.0); }

}  // namespace

void VirtualDrive::StepAxis(double h) {
    // Limits are read on every step, so register writes take effect during a move. The maximum is
    // read as signed and floored at 1, keeping the clamp bounds ordered even for 0 or negative
    // values.
    const double maxSpeed = std::max(1.0, double(int32_t(bank_.Get32(drive::kRegMaxProfileVelocity))));
    const double minSpeed = std::clamp(double(bank_.Get(drive::kRegMinProfileVelocity)), 0.0, maxSpeed);
    // The floor of 1 makes a target move always progress: profile 0, minimum 0 and maximum 5000
    // give speed 1.
    const double speed = std::clamp(double(int32_t(bank_.Get32(drive::kRegProfileVelocity))), std::max(minSpeed, 1.0), maxSpeed);
    const Profile p{speed, minSpeed, Rate(speed, bank_.Get(drive::kRegProfileAcceleration)),
                    Rate(speed, bank_.Get(drive::kRegProfileDeceleration))};
    double& v = axis_.velocity;
    // Moves from toward to by at most rate*h without overshooting; a non-positive rate jumps
    // straight to the goal.
    auto approach = [h](double from, double to, double rate) {
        if (rate <= 0) return to;
        const double step = rate * h;
        return from < to ? std::min(to, from + step) : std::max(to, from - step);
    };
    switch (mode_) {
        case AxisMode::Free:
            // Reversing direction in free mode ramps through zero using the acceleration rate, not
            // the deceleration.
            v = approach(v, direction_ * p.speed, p.accel);
            break;
        case AxisMode::Stopping:
            v = approach(v, 0, p.decel);
            // approach clamps exactly onto 0, so this equality test does end the stop.
            if (v == 0) {
                mode_ = AxisMode::Idle;
                axis_.moving = false;
            }
            break;
        case AxisMode::ToTarget:
        case AxisMode::Auto: {
            const double remaining = target_ - axis_.position;
            const int dir = remaining >= 0 ? 1 : -1;
            // Braking distance is v²/(2·decel): v 1000 with decel 4000 gives 125 steps. Without a
            // deceleration ramp it is 0, so braking starts only within the last step.
            const double braking = p.decel > 0 ? v * v / (2 * p.decel) : 0;
            // One step's travel is added so braking begins a step early instead of overshooting.
            const bool brake = std::fabs(remaining) <= braking + std::fabs(v) * h;
            // Braking aims at the minimum speed, not zero, so the axis still creeps onto the
            // target.
            double next = brake ? approach(v, dir * p.minSpeed, p.decel) : approach(v, dir * p.speed, p.accel);
            // While cruising, speed toward the target never falls below the minimum.
            if (next * dir < p.minSpeed && !brake) next = dir * std::max(p.minSpeed, std::fabs(next));
            // A velocity still pointing away from the target, as after a target reversal, flips at
            // once to at least max(minimum, 1) toward it.
            if (next * dir <= 0) next = dir * std::max(p.minSpeed, 1.0);
            // Arrival is detected when this step would cover the remaining distance, and the
            // position snaps exactly onto the target.
            if (std::fabs(next * h) >= std::fabs(remaining)) {  // arrives in this step
                axis_.position = target_;
                v = 0;
                if (mode_ == AxisMode::Auto) {
                    const double lo = double(int32_t(bank_.Get32(drive::kRegAutoMinPosition)));
                    const double hi = double(int32_t(bank_.Get32(drive::kRegAutoMaxPosition)));
                    // The position was just set to target_, so the exact comparison is reliable.
                    // Any target other than the maximum position leads next to the maximum.
                    target_ = target_ == hi ? lo : hi;
                } else {
                    mode_ = AxisMode::Idle;
                    axis_.moving = false;
                    if (homing_) axis_.position = 0;
                    homing_ = false;
                }
                // Returns before the final position update, which would move the axis off the
                // target it just snapped to.
                return;
            }
            v = next;
            break;
        }
        case AxisMode::Idle:
            axis_.moving = false;
            v = 0;
            return;
    }
    // Explicit Euler step using the velocity just computed.
    axis_.position += v * h;
}

void VirtualDrive::GoTo(double target) {
    target_ = target;
    mode_ = AxisMode::ToTarget;
    // A target equal to the current position leaves the axis idle. The velocity is not reset, so
    // StepAxis continues from whatever speed the axis had.
    axis_.moving = target != axis_.position;
    if (!axis_.moving) mode_ = AxisMode::Idle;
    // Kept for the backward bit and for stop-with-steps when the velocity is 0.
    direction_ = target >= axis_.position ? 1 : -1;
}

void VirtualDrive::StartMovement(uint16_t code, int32_t parameter) {
    // notExecuted_ stays set, showing as bit 7, until a later start is accepted or the alarms are
    // reset.
    if (alarmStatus_ || alarmDriveBits_) {  // a drive in protection does not move
        notExecuted_ = true;
        return;
    }
    notExecuted_ = false;
    // Trigger codes are recognised only inside this branch, so kTriggerOffset must not be below
    // kSyncOffset. Arming does not change a movement already running.
    if (code >= drive::kSyncOffset) {
        const bool trigger = code >= drive::kTriggerOffset;
        // Stores the plain code and the parameter. InputsChanged later runs them through
        // StartMovement again, so alarms are checked when the input fires.
        armed_ = Armed{!trigger, uint16_t(code - (trigger ? drive::kTriggerOffset : drive::kSyncOffset)), parameter};
        return;
    }
    // A direct movement cancels any armed one.
    armed_.reset();
    homing_ = false;
    const double here = axis_.position;
    switch (code) {
        case drive::kMoveFreeForward:
        case drive::kMoveFreeBackward:
            direction_ = code == drive::kMoveFreeForward ? 1 : -1;
            mode_ = AxisMode::Free;
            axis_.moving = true;
            break;
        // Relative moves use the signed parameter, so a negative count reverses the direction.
        case drive::kMoveStepsForward: GoTo(here + parameter); break;
        case drive::kMoveStepsBackward: GoTo(here - parameter); break;
        case drive::kMoveTarget:
        case drive::kMoveStepsAbsolute: GoTo(parameter); break;
        case drive::kMoveAuto:
        case drive::kMoveAuto1:
        case drive::kMoveAuto2:
            // Back and forth between the AUTO positions, starting with the farther one.
            GoTo(double(int32_t(bank_.Get32(drive::kRegAutoMaxPosition))));
            // GoTo may have gone idle when already at the maximum. Forcing Auto and moving makes
            // the next step arrive at once and turn toward the minimum.
            mode_ = AxisMode::Auto;
            axis_.moving = true;
            break;
        case drive::kMoveHomingForward:
        case drive::kMoveHomingBackward:
            // The virtual home switch sits at position 0.
            GoTo(0);
            // Homing is flagged only when travel is needed; at position 0 nothing happens.
            homing_ = axis_.moving;
            break;
        // A code the switch does not list is accepted silently: notExecuted_ is cleared but
        // nothing moves.
        default: break;
    }
}

void VirtualDrive::StartStop(uint16_t code, int32_t parameter) {
    // Every stop drops an armed movement and homing, even when the axis is already still.
    armed_.reset();
    homing_ = false;
    if (!axis_.moving) return;
    // Only the last decimal digit of the code selects the stop kind.
    switch (code % 10) {
        case drive::kStopNoRamp:
            axis_.velocity = 0;
            axis_.moving = false;
            mode_ = AxisMode::Idle;
            break;
        case drive::kStopWithSteps: {
            // Direction comes from the velocity sign, falling back to direction_ at rest.
            const int dir = axis_.velocity < 0 ? -1 : (axis_.velocity > 0 ? 1 : direction_);
            // The parameter's sign is ignored. The axis keeps its direction for that many more
            // steps, then stops through the target logic with ramps.
            GoTo(axis_.position + dir * std::fabs(double(parameter)));
            break;
        }
        default:
            // A ramped stop; with no deceleration ramp the axis halts on the next step.
            mode_ = AxisMode::Stopping;
            break;
    }
}

uint16_t VirtualDrive::DriveRegisterBits() const {
    uint16_t bits = alarmDriveBits_;
    if (axis_.moving) {
        bits |= drive::kDrvMotorRunning | drive::kDrvMotorBusy;
        // Backward is reported for a negative velocity, or when at rest but heading backward.
        if (axis_.velocity < 0 || (axis_.velocity == 0 && direction_ < 0)) bits |= drive::kDrvMotorBackward;
    }
    if (alarmStatus_ || alarmDriveBits_) bits |= drive::kDrvProtection;
    if (notExecuted_) bits |= 1u << 7;  // Motor_Movement_Not_Executed
    if (armed_) bits |= armed_->sync ? drive::kDrvSyncArmed : drive::kDrvStartTriggerArmed;
    return bits;
}

// Motion command registers 0x4101-0x4105: the trigger register runs what the code and
// parameter registers hold. Position_Actual_Value, Velocity_Actual_Value,
// Current_Actual_Value and Drive_Register follow the axis.
void VirtualDrive::InstallMotion() {
    bank_.Hold(drive::kRegMotionCode, 1);
    bank_.Hold(drive::kRegMotionParameter, 2);
    bank_.Hold(uint16_t(drive::kRegMotionParameter + 2), 1);  // 0x4104: unused, keeps the block whole
    bank_.Hold(drive::kRegMotionTrigger, 1);
    // Only a validator is given, so an unknown code is refused on write. Nothing runs until the
    // trigger register is written.
    bank_.AddHandler({drive::kRegMotionCode, drive::kRegMotionCode, nullptr,
                      [](uint16_t, RegisterSpan values) {
                          const uint16_t c = values[0];
                          const uint16_t plain = c >= drive::kTriggerOffset ? c - drive::kTriggerOffset
                                                 : c >= drive::kSyncOffset  ? c - drive::kSyncOffset
                                                                            : c;
                          // Plain codes are known up to kMoveAuto2 plus the two homing codes.
                          // Offset codes are known when the stripped code is at most 6, so
                          // kSyncOffset + 3 passes.
                          const bool known = c < drive::kSyncOffset ? (c <= drive::kMoveAuto2 || c == drive::kMoveHomingForward ||
                                                                       c == drive::kMoveHomingBackward)
                                                                    : (c <= drive::kTriggerOffset + 6 && plain <= 6);
                          return known ? uint8_t(0) : Refuse();
                      },
                      nullptr});
    bank_.AddHandler({drive::kRegMotionTrigger, drive::kRegMotionTrigger, nullptr,
                      [](uint16_t, RegisterSpan values) { return values[0] <= 1 ? uint8_t(0) : Refuse(); },
                      [this](uint16_t, RegisterSpan values) {
                          bank_.Set(drive::kRegMotionTrigger, values[0]);
                          // Code and parameter are read when the trigger is written, so both must
                          // be written before it.
                          const uint16_t code = bank_.Get(drive::kRegMotionCode);
                          // The two parameter registers are read as one signed 32-bit count.
                          const int32_t parameter = int32_t(bank_.Get32(drive::kRegMotionParameter));
                          if (values[0] == drive::kTriggerMove) StartMovement(code, parameter);
                          else StartStop(code, parameter);
                          return uint8_t(0);
                      }});
    bank_.AddHandler({drive::kRegPositionActual, uint16_t(drive::kRegPositionActual + 1),
                      [this](uint16_t, uint16_t) {
                          // Reading refreshes the register from the axis, rounded to whole steps.
                          bank_.Set32(drive::kRegPositionActual, uint32_t(int32_t(std::lround(axis_.position))));
                      },
                      [](uint16_t f, RegisterSpan values) {
                          // The position is preset as a whole.
                          return f == drive::kRegPositionActual && values.size() >= 2 ? uint8_t(0) : Refuse();
                      },
                      [this](uint16_t, RegisterSpan values) {
                          // High word first. During a target move the preset switches to a ramped
                          // stop instead of heading for the old target; free and AUTO moves
                          // continue.
                          axis_.position = double(int32_t(uint32_t(values[0]) << 16 | values[1]));
                          if (mode_ == AxisMode::ToTarget) mode_ = AxisMode::Stopping;
                          return uint8_t(0);
                      }});
    bank_.AddHandler({drive::kRegCurrentActual, uint16_t(drive::kRegVelocityActual + 1),
                      [this](uint16_t, uint16_t) {
                          // Maximum current while moving; minimum current while an application
                          // runs at rest; 0 otherwise.
                          const uint16_t current = axis_.moving ? bank_.Get(drive::kRegMaxCurrent) : bank_.Get(drive::kRegMinCurrent);
                          bank_.Set(drive::kRegCurrentActual, axis_.moving || applicationRunning_ ? current : 0);
                          bank_.Set32(drive::kRegVelocityActual, uint32_t(int32_t(std::lround(axis_.velocity))));
                      },
                      nullptr, nullptr});
    bank_.AddHandler({drive::kRegDriveRegister, drive::kRegDriveRegister,
                      [this](uint16_t, uint16_t) {
                          // Bits a test set by hand stay; the axis's own bits follow it.
                          const uint16_t bits = DriveRegisterBits();
                          // Bits the previous read computed are removed and replaced. With
                          // previous computed bits 0x0003 and the register at 0x0103, 0x0100 is
                          // kept as a manual bit.
                          const uint16_t manual = uint16_t(bank_.Get(drive::kRegDriveRegister) & ~driveRegisterComputed_);
                          bank_.Set(drive::kRegDriveRegister, uint16_t(manual | bits));
                          driveRegisterComputed_ = bits;
                      },
                      nullptr, nullptr});
    bank_.Hold(drive::kRegApplicationExecution, 1);
    bank_.AddHandler({drive::kRegApplicationExecution, drive::kRegApplicationExecution, nullptr,
                      [](uint16_t, RegisterSpan values) { return values[0] <= 1 ? uint8_t(0) : Refuse(); },
                      [this](uint16_t, RegisterSpan values) {
                          // Only 0 and 1 pass the validator; the flag feeds the current reading.
                          applicationRunning_ = values[0] == 1;
                          bank_.Set(drive::kRegApplicationExecution, values[0]);
                          return uint8_t(0);
                      }});
}

// ---- alarms and error history ----------------------------------------------------------

std::string VirtualDrive::AlarmNames() {
    std::string names;
    // Comma-separated, in table order.
    for (const auto& a : kAlarms) names += (names.empty() ? "" : ", ") + std::string(a.name);
    return names;
}

namespace {

// "NAME" (delay -1: now) or "NAME@SECONDS".
std::optional<std::pair<int, double>> ParseAlarmOption(const std::string& text) {
    const auto at = text.find('@');
    const int i = AlarmIndex(text.substr(0, at));
    if (i < 0) return std::nullopt;
    // Without '@' the whole text is the name, and a delay of -1 means raise now.
    if (at == std::string::npos) return std::make_pair(i, -1.0);
    char* end = nullptr;
    const std::string delay = text.substr(at + 1);
    const double seconds = std::strtod(delay.c_str(), &end);
    if (delay.empty() || *end || !(seconds >= 0)) return std::nullopt;
    return std::make_pair(i, seconds);
}

}  // namespace

bool VirtualDrive::IsAlarmOption(const std::string& text) { return ParseAlarmOption(text).has_value(); }

bool VirtualDrive::RaiseAlarm(const std::string& option) {
    Lock lock(mutex_);
    const auto alarm = ParseAlarmOption(option);
    if (!alarm) return false;
    if (alarm->second < 0) RaiseAlarmLocked(alarm->first);
    else scheduledAlarms_.emplace_back(alarm->first, servedSeconds_ + alarm->second);
    return true;
}

void VirtualDrive::RaiseAlarmLocked(int i) {
    // Bits are ORed, so repeated alarms accumulate until a Master_Register reset.
    alarmStatus_ |= kAlarms[i].statusBit;
    alarmDriveBits_ |= kAlarms[i].driveBit;
    // An alarm stops the axis at once, with no ramp.
    axis_.velocity = 0;
    axis_.moving = false;
    mode_ = AxisMode::Idle;
    armed_.reset();
    LogError(kAlarms[i].errorCode);
}

uint32_t VirtualDrive::ActiveAlarms() const { Lock lock(mutex_); return alarmStatus_; }

void VirtualDrive::LogError(uint8_t code) {
    Lock lock(mutex_);
    // errors_ is a fixed-size array used oldest-first: [A, B, C] logging D becomes [B, C, D].
    std::rotate(errors_.begin(), errors_.begin() + 1, errors_.end());
    errors_.back() = {code, uint32_t(workingSeconds_)};
}

void VirtualDrive::SetDipSwitches(uint16_t value) {
    Lock lock(mutex_);
    // Only the low 12 bits are kept, as in InstallIO.
    bank_.Set(drive::kRegDipSwitches, value & 0x0FFF);
}

// Master_Register: a rising edge of bit 2 resets the alarms. Error buffer 0x4020-0x403F,
// read-only; 0x401F empties it on the clear-guard value only.
void VirtualDrive::InstallAlarms() {
    bank_.AddHandler({drive::kRegMasterRegister, drive::kRegMasterRegister, nullptr, nullptr,
                      [this](uint16_t, RegisterSpan values) {
                          const uint16_t before = bank_.Get(drive::kRegMasterRegister);
                          // Only a 0-to-1 change of the reset bit clears. Keeping the bit set
                          // clears nothing more; the error history and scheduled alarms are
                          // untouched.
                          if ((values[0] & drive::kMasterAlarmReset) && !(before & drive::kMasterAlarmReset)) {
                              alarmStatus_ = 0;
                              alarmDriveBits_ = 0;
                              notExecuted_ = false;
                          }
                          // The whole written value is stored so the next write can detect its
                          // edge.
                          bank_.Set(drive::kRegMasterRegister, values[0]);
                          return uint8_t(0);
                      }});
}

void VirtualDrive::InstallErrorBuffer() {
    bank_.Hold(drive::kRegErrorBufferClear, 1);
    bank_.AddHandler({drive::kRegErrorBufferClear, drive::kRegErrorBufferClear, nullptr,
                      [](uint16_t, RegisterSpan values) {
                          // Any other value is refused, so an accidental write cannot empty the
                          // history.
                          return values[0] == drive::kErrorBufferClearGuard ? uint8_t(0) : Refuse();
                      },
                      [this](uint16_t, RegisterSpan) {
                          // Every entry returns to code 0 and time 0.
                          errors_ = {};
                          return uint8_t(0);
                      }});
    const uint16_t first = drive::kRegErrorBuffer;
    const uint16_t last = uint16_t(first + drive::kErrorBufferRegisters - 1);
    bank_.Hold(first, drive::kErrorBufferRegisters);
    bank_.AddHandler({first, last,
                      [this, first](uint16_t, uint16_t) {
                          // Rebuilt on each read. The entries sit kErrorEntryBytes apart, each
                          // with a code byte and a little-endian time; time 0x00012345 is stored
                          // as 45 23 01 00.
                          uint8_t bytes[2 * drive::kErrorBufferRegisters] = {};
                          for (int e = 0; e < drive::kErrorBufferEntries; ++e) {
                              uint8_t* entry = bytes + e * drive::kErrorEntryBytes;
                              entry[drive::kErrorEntryCodeByte] = errors_[e].code;
                              for (int i = 0; i < 4; ++i)
                                  entry[drive::kErrorEntryTimeByte + i] = uint8_t(errors_[e].time >> (8 * i));
                          }
                          for (int r = 0; r < drive::kErrorBufferRegisters; ++r)
                              bank_.Set(uint16_t(first + r), uint16_t(bytes[2 * r] << 8 | bytes[2 * r + 1]));
                      },
                      [](uint16_t, RegisterSpan) { return Refuse(); }, nullptr});
}

// Working parameters 0x4290: temperatures, working and burn-in time, switch-on count
// (little-endian fields in the bytes as sent). Older drives hold 10 registers only.
void VirtualDrive::InstallWorkingParameters() {
    const uint16_t first = drive::kRegWorkingParameters;
    // The short block exposes only count registers, the first 2*count bytes of the buffer below.
    const int count = settings_.shortWorkingBlock ? drive::kWorkingParametersShortRegisters
                                                  : drive::kWorkingParametersRegisters;
    bank_.Hold(first, uint16_t(count));
    bank_.AddHandler({first, uint16_t(first + count - 1),
                      [this, first, count](uint16_t, uint16_t) {
                          // Sized for the full block; bytes not put stay 0.
                          uint8_t bytes[2 * drive::kWorkingParametersRegisters] = {};
                          auto put = [&bytes](int at, uint32_t v, int width) {
                              for (int i = 0; i < width; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
                          };
                          put(2, 22, 2);   // minimum temperature
                          put(4, 51, 2);   // maximum temperature
                          put(6, 36, 2);   // average temperature
                          // Working time is live: it reflects Advance and SetWorkingTime up to
                          // this read.
                          put(drive::kWorkingTimeByte, uint32_t(workingSeconds_), 4);
                          put(12, 48 * 3600, 4);  // burn-in time
                          put(16, 137, 2);        // switch-on count
                          for (int r = 0; r < count; ++r)
                              bank_.Set(uint16_t(first + r), uint16_t(bytes[2 * r] << 8 | bytes[2 * r + 1]));
                      },
                      [](uint16_t, RegisterSpan) { return Refuse(); }, nullptr});
}

// ---- I/O ------------------------------------------------------------------------------

uint16_t VirtualDrive::EffectiveInputs() const {
    // Without simulation the inputs are wired back from the outputs.
    return inputSimulation_ ? simulatedInputs_ : uint16_t(bank_.Get(drive::kRegDigitalOutputs) & kInputBits);
}

void VirtualDrive::InputsChanged(uint16_t before) {
    const uint16_t now = EffectiveInputs();
    // Only inputs that turned on count: 0x01 then 0x03 gives a rising 0x02, input 1.
    const uint16_t rising = uint16_t(now & ~before);
    if (!armed_) return;
    if ((armed_->sync && (rising & kSyncInput)) || (!armed_->sync && (rising & kTriggerInput))) {
        const Armed a = *armed_;
        // Cleared before starting, so a start refused by an alarm does not leave the movement
        // armed.
        armed_.reset();
        StartMovement(a.code, a.parameter);
    }
}

// Inputs 0x1100 (writes set the simulated inputs, in effect while simulation is on),
// outputs 0x1101, DIP switches 0x100D (read-only), input simulation 0x4013.
void VirtualDrive::InstallIO() {
    // An existing register is reused rather than held again.
    if (!bank_.Holds(drive::kRegDipSwitches)) bank_.Hold(drive::kRegDipSwitches, 1);
    bank_.Set(drive::kRegDipSwitches, settings_.dipSwitches & 0x0FFF);
    // Bus writes are refused; SetDipSwitches changes the value directly.
    bank_.AddHandler({drive::kRegDipSwitches, drive::kRegDipSwitches, nullptr,
                      [](uint16_t, RegisterSpan) { return Refuse(); }, nullptr});
    bank_.AddHandler({drive::kRegDigitalInputs, drive::kRegDigitalOutputs,
                      [this](uint16_t, uint16_t) { bank_.Set(drive::kRegDigitalInputs, EffectiveInputs()); },
                      nullptr,
                      [this](uint16_t f, RegisterSpan values) {
                          // With simulation off the inputs mirror the outputs, so an output write
                          // can raise an edge and fire an armed movement.
                          const uint16_t before = EffectiveInputs();
                          for (std::size_t i = 0; i < values.size(); ++i) {
                              // The write may cover both registers; f + i picks the one each value
                              // belongs to. Input writes are stored even with simulation off but
                              // take effect only when it is switched on.
                              if (f + i == drive::kRegDigitalInputs) simulatedInputs_ = values[i] & kInputBits;
                              else bank_.Set(drive::kRegDigitalOutputs, values[i] & kInputBits);
                          }
                          InputsChanged(before);
                          return uint8_t(0);
                      }});
    bank_.Hold(drive::kRegInputSimulation, 1);
    bank_.AddHandler({drive::kRegInputSimulation, drive::kRegInputSimulation,
                      [this](uint16_t, uint16_t) { bank_.Set(drive::kRegInputSimulation, inputSimulation_ ? 1 : 0); },
                      nullptr,
                      [this](uint16_t, RegisterSpan values) {
                          const uint16_t before = EffectiveInputs();
                          // Only bit 0 counts. Switching simulation on or off can itself produce a
                          // rising edge.
                          inputSimulation_ = (values[0] & 1u) != 0;
                          InputsChanged(before);
                          return uint8_t(0);
                      }});
}

}  // namespace sim
