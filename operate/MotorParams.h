#pragma once
// The motor's electrical parameters: reading Motor_R and Motor_L, checking new values
// against the drive's ranges, writing them (behind the unlock value on drives that need
// it), and deriving them from a motor's data-sheet values.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drive/ProgramRegisters.h"

namespace motormsg {
constexpr const char* kCannotReadR = "Unable to read MOTOR_R Parameter!";
constexpr const char* kCannotReadL = "Unable to read MOTOR_L Parameter!";
constexpr const char* kCannotWriteR = "Unable to write MOTOR_R Parameter!";
constexpr const char* kCannotWriteL = "Unable to write MOTOR_L Parameter!";
constexpr const char* kQuestion =
    "Are you sure to change Motor Parameters Settings? Setting wrong parameters could damage the motor!";
constexpr const char* kWritten = "The new values will be active at the next drive switch on!";
constexpr const char* kWrongHelperValues = "Wrong Motor Parameters!";
constexpr const char* kTooOld = "Firmwares prior V3.00 do not support Motor Parameters Setting!";
}  // namespace motormsg

constexpr int32_t kMotorRMin = 50;       // milliohm
constexpr int32_t kMotorRMax = 250000;
constexpr int32_t kMotorLMin = 100;      // microhenry
constexpr int32_t kMotorLMax = 100000;
constexpr int kMotorWritePauseMs = 500;  // between the Motor_R and the Motor_L write

// A typed decimal integer: optional blanks and sign, digits, optional trailing blanks;
// nothing else, and it must fit 32 bits.
std::optional<int32_t> ParseDecimalText(const std::string& text);

// Checks the typed texts. Returns the message to show ("MOTOR_R Parameter must be >= 50
// and <= 250000"), Motor_R first, or nothing and the two values. A text that is not a
// number fails its range like a value outside it.
std::optional<std::string> CheckMotorParameters(const std::string& rText, const std::string& lText, int32_t& r,
                                                int32_t& l);

// The drive needs the unlock value when its firmware version text carries the mark.
bool NeedsMotorUnlock(const std::string& firmwareText);

// Both reads are attempted; a failed one leaves its value empty and adds its message.
struct MotorReading {
    std::optional<int32_t> r;
    std::optional<int32_t> l;
    std::vector<std::string> failures;
};
MotorReading ReadMotorParameters(uint8_t node);

// Writes R, waits, writes L; with `unlock` each value follows the unlock value in its
// register pair. Stops at the first failure and returns its message; nothing on success.
// `wait` is the fixed pause (LinkWaitMs by default; tests record it).
std::optional<std::string> WriteMotorParameters(uint8_t node, int32_t r, int32_t l, bool unlock,
                                                const std::function<void(int ms)>& wait = {});

// The definition helper: data-sheet resistance (ohm) and inductance (mH) as typed (a
// comma works as the decimal point), number of wires and, for 8 wires, the connection.
// Results in milliohm and microhenry, truncated toward zero. A text that is not a number,
// or a result outside 32 bits, gives 0 (which the helper refuses).
struct MotorDataSheet {
    std::string resistance;
    std::string inductance;
    bool eightWires = false;
    bool series = false;
};
struct MotorRL {
    int32_t r = 0;
    int32_t l = 0;
};
MotorRL ComputeMotorParameters(const MotorDataSheet& data);
