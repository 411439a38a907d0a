/*
 * Checks, reads, writes and derives the motor's resistance and inductance values. Typed text goes
 * through ParseDecimalText and CheckMotorParameters before WriteMotorParameters sends it.
 * ReadMotorParameters and WriteMotorParameters each hold a LinkBusyGuard for their whole exchange.
 * ComputeMotorParameters works apart from them, starting from data-sheet text.
 */
#include "operate/MotorParams.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "model/ObjectDictionary.h"

std::optional<int32_t> ParseDecimalText(const std::string& text) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '\0') return std::nullopt;
    char* end = nullptr;
    // errno is reset so that ERANGE can only come from this call.
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    // Trailing blanks are allowed, but any other character rejects the text. For example " 120 "
    // gives 120, while "12a" and "3000000000" give nothing.
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return int32_t(v);
}

std::optional<std::string> CheckMotorParameters(const std::string& rText, const std::string& lText, int32_t& r,
                                                int32_t& l) {
    auto range = [](const char* name, int32_t lo, int32_t hi) {
        return std::string(name) + " Parameter must be >= " + std::to_string(lo) + " and <= " + std::to_string(hi);
    };
    const auto rv = ParseDecimalText(rText);
    if (!rv || *rv < kMotorRMin || *rv > kMotorRMax) return range("MOTOR_R", kMotorRMin, kMotorRMax);
    const auto lv = ParseDecimalText(lText);
    if (!lv || *lv < kMotorLMin || *lv > kMotorLMax) return range("MOTOR_L", kMotorLMin, kMotorLMax);
    // The outputs are written only when both values pass, so a failed check leaves r and l as they
    // were.
    r = *rv;
    l = *lv;
    return std::nullopt;
}

bool NeedsMotorUnlock(const std::string& firmwareText) {
    return firmwareText.find(drive::kMotorUnlockFirmwareMark) != std::string::npos;
}

MotorReading ReadMotorParameters(uint8_t node) {
    LinkBusyGuard busy;
    MotorReading m;
    if (ReadObject(node, drive::kRegMotorR, 2) == 0)
        m.r = int32_t(Link().lastValue);
    else
        m.failures.push_back(motormsg::kCannotReadR);
    if (ReadObject(node, drive::kRegMotorL, 2) == 0)
        m.l = int32_t(Link().lastValue);
    else
        m.failures.push_back(motormsg::kCannotReadL);
    return m;
}

std::optional<std::string> WriteMotorParameters(uint8_t node, int32_t r, int32_t l, bool unlock,
                                                const std::function<void(int ms)>& wait) {
    LinkBusyGuard busy;
    // With unlock, the unlock value goes into the same register pair just before the value. A
    // failed unlock write skips the value.
    auto put = [&](uint16_t reg, int32_t value) {
        const uint32_t key = drive::kMotorWriteUnlock;
        if (unlock && WriteObject(node, reg, 2, &key) != 0) return false;
        const uint32_t bits = uint32_t(value);
        return WriteObject(node, reg, 2, &bits) == 0;
    };
    if (!put(drive::kRegMotorR, r)) return motormsg::kCannotWriteR;
    // The pause runs only after Motor_R was written. If that write fails, Motor_L is not tried.
    if (wait)
        wait(kMotorWritePauseMs);
    else
        LinkWaitMs(kMotorWritePauseMs);
    if (!put(drive::kRegMotorL, l)) return motormsg::kCannotWriteL;
    return std::nullopt;
}

namespace {

// The whole text as a float ("%f" with the comma of the user's locale accepted).
std::optional<float> ParseFloatText(const std::string& typed) {
    // strtof also skips leading blanks, so " 1,5 " parses as 1.5.
    const std::string text = CommaToPoint(typed);
    const char* s = text.c_str();
    char* end = nullptr;
    const float v = std::strtof(s, &end);
    if (end == s) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    // Rejects "inf" and "nan", which strtof would accept.
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

int32_t Truncated(float v) {
    // 2^31 is exactly representable as a float, so this test catches every value that int32_t
    // cannot hold.
    if (!std::isfinite(v) || v >= 2147483648.0f || v < -2147483648.0f) return 0;
    return int32_t(v);
}

}  // namespace

MotorRL ComputeMotorParameters(const MotorDataSheet& data) {
    const auto ohm = ParseFloatText(data.resistance);
    const auto mh = ParseFloatText(data.inductance);
    // The drive's arithmetic: 32-bit floats at every step.
    float r = ohm ? *ohm * 1000.0f : 0.0f;
    float l = mh ? *mh * 1000.0f : 0.0f;
    // Only eight-wire motors change: series doubles R and quadruples L, parallel halves R.
    // Example: "2,5" ohm and 3 mH give 5000 and 12000 in series, and 1250 and 3000 in parallel.
    if (data.eightWires) {
        if (data.series) {
            r = r * 2.0f;
            l = l * 4.0f;
        } else {
            r = r * 0.5f;
        }
    }
    return {Truncated(r), Truncated(l)};
}
