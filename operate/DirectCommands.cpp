/*
 * Provides the tables, parsers and register-list runners behind the direct-commands window.
 * Movement and stop rows map drop-down text to motion codes, and MoveMotor and StopMotion pass a
 * code to SendMotionCommand with different triggers. Typed text is read by LeadingInteger and
 * LeadingFloat, then range-checked into register values or converted between Hz and RPM using
 * steps per revolution. ReadRegisterList and WriteRegisterList share one loop that reports
 * progress, stops at the first failed exchange and collects what succeeded. WriteElectricGear runs
 * the write list, then a read-modify-write of the gear bit.
 */
#include "operate/DirectCommands.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "comm/Modbus.h"
#include "common/Text.h"
#include "operate/DriveCommands.h"

// Codes skip values (9, 12-19, 27-29), so row and code differ past row 8. FindMotionRow accepts
// either; for example "24" finds row 15, "SYNC Target".
const MotionType kMovementTypes[kMovementTypeCount] = {
    {"Free Forward", 0},          {"Free Backward", 1},          {"Steps Forward", 2},
    {"Steps Backward", 3},        {"Target", 4},                 {"Steps Absolute", 5},
    {"Auto", 6},                  {"Auto1", 7},                  {"Auto2", 8},
    {"Homing Forward", 10},       {"Homing Backward", 11},       {"SYNC Free Forward", 20},
    {"SYNC Free Backward", 21},   {"SYNC Steps Forward", 22},    {"SYNC Steps Backward", 23},
    {"SYNC Target", 24},          {"SYNC Steps Absolute", 25},   {"SYNC Auto", 26},
    {"Trigger Free Forward", 30}, {"Trigger Free Backward", 31}, {"Trigger Steps Forward", 32},
    {"Trigger Steps Backward", 33}, {"Trigger Target", 34},      {"Trigger Steps Absolute", 35},
    {"Trigger Auto", 36},
};

// Row 1, "With Ramp", is kDefaultStopRow.
const MotionType kStopTypes[kStopTypeCount] = {
    {"No Ramp", 0},         {"With Ramp", 1},         {"With Steps", 2},
    {"SYNC No Ramp", 20},   {"SYNC With Ramp", 21},   {"SYNC With Steps", 22},
    {"Trigger No Ramp", 30}, {"Trigger With Ramp", 31}, {"Trigger With Steps", 32},
};

// StepAngleRow maps value 2 to the power r to row r, so these texts must stay in that order.
const char* const kStepAngleItems[kStepAngleRows] = {"1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/128"};
// The pole and step values are matched by RowOfValue. A value not in the table gives -1.
const int kMotorPoles[kMotorPoleRows] = {2, 4, 6, 8, 10, 12, 15, 25, 45, 50, 100};
const int kMotorSteps[kMotorStepRows] = {200, 400, 800, 1600, 3200, 6400, 12800, 25600};
// Gear values skip 2 and 5-9, so GearTypeRow searches by value rather than indexing.
const GearType kGearTypes[kGearTypeRows] = {
    {"monodirectional C0", 0},    {"bidirectional C0", 1},  {"monodirectional speed", 3},
    {"bidirectional speed", 4},   {"monodirectional C1", 10}, {"bidirectional C1", 11},
};
const char* const kCounterModes[kCounterModeRows] = {"Quadrature", "up mode", "up/down mode"};


// No blanks are allowed, and a sign is accepted only in decimal. The H suffix needs one character
// before it and the 0x prefix needs one after it. For example "12h" is 18, "1AH" is 26, and
// "0x1FH" fails on the 'H'.
std::optional<long long> ParseWholeNumber(const std::string& text) {
    std::string digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    } else if (digits.size() > 1 && (digits.back() == 'H' || digits.back() == 'h')) {
        digits.pop_back();
        base = 16;
    }
    if (digits.empty()) return std::nullopt;
    const std::size_t first = (base == 10 && (digits[0] == '-' || digits[0] == '+')) ? 1 : 0;
    if (first == digits.size()) return std::nullopt;
    for (std::size_t i = first; i < digits.size(); ++i)
        if (base == 10 ? !std::isdigit(static_cast<unsigned char>(digits[i]))
                       : !std::isxdigit(static_cast<unsigned char>(digits[i])))
            return std::nullopt;
    // errno is cleared so that ERANGE can only come from this strtoll call. strtoll saturates on
    // overflow, and that case is rejected.
    errno = 0;
    const long long v = std::strtoll(digits.c_str(), nullptr, base);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

// Text that parses as a whole number is matched only against codes, with no fallback to item text.
// "10" finds code 10 (row 9), and an unknown code gives -1.
int FindMotionRow(const MotionType* table, int count, const std::string& codeOrItem) {
    const auto code = ParseWholeNumber(codeOrItem);
    for (int row = 0; row < count; ++row) {
        if (code ? *code == table[row].code : LowerCase(codeOrItem) == LowerCase(table[row].item)) return row;
    }
    return -1;
}

int MoveMotor(uint8_t node, uint16_t code, int32_t parameter) {
    return SendMotionCommand(node, code, parameter, drive::kTriggerMove);
}

int StopMotion(uint8_t node, uint16_t code, int32_t parameter) {
    return SendMotionCommand(node, code, parameter, drive::kTriggerStop);
}

int SetApplicationExecution(uint8_t node, bool run) {
    const uint32_t value = run ? 1 : 0;
    // A single register holds 1 to run or 0 to abort.
    return WriteObject(node, drive::kRegApplicationExecution, 1, &value);
}

// ---- typed numbers ---------------------------------------------------------------------

std::optional<long long> LeadingInteger(const std::string& text) {
    // strtoll returns 0 both for "0" and for no number, so a digit right after the optional sign
    // is required first. Trailing text is ignored: "12abc" gives 12.
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(p, nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return v;
}

std::optional<float> LeadingFloat(const std::string& text) {
    const char* p = text.c_str();
    char* end = nullptr;
    // strtof skips leading blanks and follows the C locale's decimal point. end == p means nothing
    // converted, and isfinite rejects "inf", "nan" and overflow.
    const float v = std::strtof(p, &end);
    if (end == p || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<uint32_t> IntegerFieldValue(const std::string& text, int registers) {
    const auto v = LeadingInteger(text);
    if (!v) return std::nullopt;
    // One register accepts both the signed and the unsigned 16-bit range. Two registers accept
    // both the signed and the unsigned 32-bit range.
    const long long lo = registers == 1 ? -32768 : INT32_MIN;
    const long long hi = registers == 1 ? 65535 : UINT32_MAX;
    if (*v < lo || *v > hi) return std::nullopt;
    // Negative values wrap: -1 becomes 0xFFFF for one register and 0xFFFFFFFF for two.
    return registers == 1 ? uint32_t(*v) & 0xFFFF : uint32_t(*v);
}

std::string SpeedText(int32_t hz, SpeedUnit unit, int32_t stepsPerRev) {
    char buf[64];
    if (unit == SpeedUnit::Hz) {
        std::snprintf(buf, sizeof buf, "%ld", long(hz));
    } else if (stepsPerRev == 0) {
        return kNoStepsPerRevText;
    } else {
        // Example: 1000 Hz with 200 steps per revolution gives "300.00".
        std::snprintf(buf, sizeof buf, "%.2f", double(hz) / double(stepsPerRev) * 60.0);
    }
    return buf;
}

std::optional<int32_t> SpeedValue(const std::string& text, SpeedUnit unit, int32_t stepsPerRev) {
    long double hz = 0;
    if (unit == SpeedUnit::Hz) {
        const auto v = LeadingInteger(text);
        if (!v) return std::nullopt;
        hz = (long double)*v;
    } else {
        if (stepsPerRev == 0) return std::nullopt;
        const auto rpm = LeadingFloat(text);
        if (!rpm) return std::nullopt;
        // Example: 1 rpm at 200 steps is 3.33 Hz, truncated to 3. The long double result is
        // range-checked before the cast, because converting an out-of-range float to int32_t is
        // undefined.
        hz = std::trunc((long double)*rpm * (1.0L / 60.0L) * (long double)stepsPerRev);
    }
    if (hz < (long double)INT32_MIN || hz > (long double)INT32_MAX) return std::nullopt;
    return int32_t(hz);
}

// ---- register lists --------------------------------------------------------------------

std::optional<uint32_t> RegisterListResult::ValueOf(uint16_t index) const {
    // The first entry with the index wins if the list repeats it.
    for (const auto& v : done)
        if (v.index == index) return v.value;
    return std::nullopt;
}

namespace {

// Marks the list as stopped at a failed exchange.
void Failed(RegisterListResult& r) {
    // end becomes ConnectionLost only when the link seems dead; otherwise it stays Completed. Ok()
    // is false in both cases.
    r.failed = true;
    if (LinkSeemsDead(Link())) r.end = OperationEnd::ConnectionLost;
}

// Runs `exchange` on each item in order: it gives what was done, or nothing on failure.
template <typename Item, typename Exchange>
RegisterListResult RunList(const std::vector<Item>& list, const OperationProgress& progress, Exchange exchange) {
    // done keeps every item exchanged before a cancel or failure. The closing Step(total, total)
    // runs only after a full pass, and its result is ignored.
    RegisterListResult r;
    const int total = int(list.size());
    for (int i = 0; i < total; ++i) {
        if (!progress.Step(i, total, list[i].name)) {
            r.end = OperationEnd::Cancelled;
            return r;
        }
        const std::optional<RegisterValue> done = exchange(list[i]);
        if (!done) {
            Failed(r);
            return r;
        }
        r.done.push_back(*done);
    }
    progress.Step(total, total);
    return r;
}

}  // namespace

RegisterListResult ReadRegisterList(uint8_t node, const std::vector<RegisterSpec>& list,
                                    const OperationProgress& progress) {
    return RunList(list, progress, [node](const RegisterSpec& item) -> std::optional<RegisterValue> {
        if (ReadObject(node, item.index, item.count) != 0) return std::nullopt;
        // The value is taken from Link().lastValue right after the read. One-register objects keep
        // only the low 16 bits.
        const uint32_t v = item.count == 1 ? Link().lastValue & 0xFFFF : Link().lastValue;
        return RegisterValue{item.index, item.count, v, item.name};
    });
}

RegisterListResult WriteRegisterList(uint8_t node, const std::vector<RegisterValue>& list,
                                     const OperationProgress& progress) {
    return RunList(list, progress, [node](const RegisterValue& item) -> std::optional<RegisterValue> {
        const uint32_t v = item.value;
        if (WriteObject(node, item.index, item.count, &v) != 0) return std::nullopt;
        // The item goes into done unchanged as proof of the write.
        return item;
    });
}

std::vector<RegisterSpec> GeneralParameterReads(bool legacyDictionary) {
    std::vector<RegisterSpec> list = {
        {0x1010, 1, "Min_Current"},           {0x1011, 1, "Max_Current"},
        {0x1012, 1, "Boost_Current"},         {0x1013, 1, "Nominal_Current"},
        {0x1008, 1, "Current_Actual_Value"},  {0x1019, 1, "Profile_Acceleration"},
        {0x101A, 1, "Profile_Deceleration"},  {0x1014, 1, "Min_Profile_Velocity"},
        {0x1015, 2, "Max_Profile_Velocity"},  {0x1009, 2, "Velocity_Actual_Value"},
        {0x1017, 2, "Profile_Velocity"},
    };
    // The legacy dictionary has a single Motor_Steps register. Others have step angle, poles and
    // steps per revolution instead, which changes the order of done.
    if (legacyDictionary) {
        list.push_back({0x101B, 1, "Motor_Steps"});
    } else {
        list.push_back({0x1026, 1, "Motor_Step_Angle"});
        list.push_back({0x1027, 1, "Motor_Poles"});
        list.push_back({0x1028, 1, "Motor_SPR"});
    }
    list.push_back({0x101D, 2, "AUTO_Min_Position"});
    list.push_back({0x101F, 2, "AUTO_Max_Position"});
    list.push_back({0x1021, 1, "AUTO_Inv_Boost"});
    list.push_back({0x1000, 2, "Position_Actual_Value"});
    return list;
}

std::vector<RegisterSpec> ElectricGearReads() {
    return {{0x1030, 2, "Motor_Gear_Ratio"},  {0x1033, 1, "Motor_Gear_Kp"},
            {0x1034, 2, "Electric_Gear_Ext_Speed_Ref"}, {0x2210, 1, "Counter_Config[0]"},
            {0x2211, 1, "Counter_Config[1]"}, {0x1032, 1, "Motor_Gear_Type"},
            {drive::kRegDriveWorkingSettings, 1, "Drive_Working_Settings"}};
}

int RowOfValue(const int* values, int count, int value) {
    for (int row = 0; row < count; ++row)
        if (values[row] == value) return row;
    return -1;
}

// 1 is row 0 and 128 is row 7. A value that is not a power of two up to 128 gives -1.
int StepAngleRow(int value) {
    for (int row = 0; row < kStepAngleRows; ++row)
        if (value == (1 << row)) return row;
    return -1;
}

int GearTypeRow(int value) {
    for (int row = 0; row < kGearTypeRows; ++row)
        if (kGearTypes[row].value == value) return row;
    return -1;
}

RegisterListResult WriteElectricGear(uint8_t node, const std::vector<RegisterValue>& list, bool gearOn,
                                     const OperationProgress& progress) {
    // If the list write fails or is cancelled, Drive_Working_Settings is left untouched.
    RegisterListResult r = WriteRegisterList(node, list, progress);
    if (!r.Ok()) return r;
    if (ReadObject(node, drive::kRegDriveWorkingSettings, 1) != 0) {
        Failed(r);
        return r;
    }
    // Reading the register first keeps its other bits. The two extra exchanges are not reported to
    // progress.
    uint32_t settings = Link().lastValue & 0xFFFF;
    settings = gearOn ? settings | kElectricGearOnBit : settings & ~kElectricGearOnBit;
    if (WriteObject(node, drive::kRegDriveWorkingSettings, 1, &settings) != 0) {
        Failed(r);
        return r;
    }
    // The settings value is recorded only after its write succeeded.
    r.done.push_back({drive::kRegDriveWorkingSettings, 1, settings, "Drive_Working_Settings"});
    return r;
}
