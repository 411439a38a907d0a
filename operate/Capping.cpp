/*
 * Holds the capping window's field tables and the list of objects moved between the drive and the
 * value cache, packs and unpacks the settings word, and runs the transfers. Get and Send share one
 * loop. It keeps the link busy, looks each listed index up in the active dictionary, reports
 * progress and stops at the first failed exchange. Reads land in ObjectValueCache and writes take
 * their bits from it, so Send sends whatever the cache holds at that moment. Single-object writes,
 * the cycle command and the debug reads each go straight to one row.
 */
#include "operate/Capping.h"

#include "drive/Orders.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "model/ObjectDictionary.h"

// Each index is the object register the field shows. 0x0018 is in neither this table nor
// CapperObjectList.
const CapField kCapCycleFields[kCapCycleFieldCount] = {
    {"CURRENT_BOOST", "Current_Boost:", "mA", 0x0000},
    {"CURRENT_SETPOINT", "Current_SetPoint:", "mA", 0x0002},
    {"CURRENT_LIMIT", "Current_Limit:", "mA", 0x0004},
    {"FAST_SPEED", "Fast_Speed:", "0.1 RPM", 0x0006},
    {"SLOW_SPEED", "Slow_Speed:", "0.1 RPM", 0x0008},
    {"STOP_SPEED", "Stop_Speed:", "0.1 RPM", 0x000A},
    {"G1", "G1:", "", 0x000C},
    {"G2", "G2:", "", 0x000E},
    {"MASK_1", "Mask_Torque_1:", "0.1 degree", 0x0010},
    {"MASK_2", "Mask_Torque_2:", "0.1 degree", 0x0012},
    {"MAX_CAP_TURNS", "Max_Cap_Turns:", "0.1 rev", 0x0014},
    {"RET_CAP_TURNS", "Ret_Cap_Turns:", "0.1 rev", 0x0016},
    {"DELAY_XSTOP_MOTOR", "Delay_xStop_Motor:", "ms", 0x001A},
};

const CapField kCapFeedbackFields[kCapFeedbackFieldCount] = {
    {"FEEDBACK_IMIN", "Feedback_Imin:", "mA", 0x2442},
    {"FEEDBACK_KFFW", "Feedback_Kffw:", "", 0x2237},
    {"FEEDBACK_KFBW", "Feedback_Kfbw:", "", 0x2238},
    {"FEEDBACK_KI_LIMIT", "Feedback_Ki_Limit:", "mA", 0x3003},
    {"FEEDBACK_KP", "Feedback_Kp:", "", 0x2235},
    {"FEEDBACK_KV", "Feedback_Kv:", "", 0x2236},
    {"FEEDBACK_KI", "Feedback_Ki:", "", 0x3002},
    {"FEEDBACK_KA", "Feedback_Ka:", "", 0x2443},
    {"FEEDBACK_KALFAFIX", "Feedback_KAlfaFix:", "", 0x2441},
    {"FEEDBACK_KALFAS", "Feedback_KAlfas:", "", 0x2440},
    {"MOTOR_HOLDING_TORQUE", "Motor_Holding_Torque:", "0.01 Nm", 0x001C},
    {"MOTOR_RATED_CURRENT", "Motor_Rated_Current:", "mA", 0x0020},
};

// The output units of the analog fields change with the sources; these are the
// units when Analog_In0 scales the fast speed.
const CapField kCapSettingsFields[kCapSettingsFieldCount] = {
    {"AN0_MIN_MV", "Analog_In0_min_mV:", "mV", 0x0024},
    {"AN0_MAX_MV", "Analog_In0_max_mV:", "mV", 0x0026},
    {"AN0_MIN_OUT", "Analog_In0_min_Out:", "0.1 rpm", 0x0028},
    {"AN0_MAX_OUT", "Analog_In0_max_Out:", "0.1 rpm", 0x002A},
    {"AN1_MIN_MV", "Analog_In1_min_mV:", "mV", 0x002E},
    {"AN1_MAX_MV", "Analog_In1_max_mV:", "mV", 0x0030},
    {"AN1_MIN_OUT", "Analog_In1_min_Out:", "mA", 0x0032},
    {"AN1_MAX_OUT", "Analog_In1_max_Out:", "mA", 0x0034},
    {"FAST_SPEED1", "Fast Speed 1:", "0.1 rpm", 0x005A},
    {"FAST_SPEED2", "Fast Speed 2:", "0.1 rpm", 0x005C},
};

// The cycle, feedback and settings indexes in transfer order, plus 0x0022, which no field table
// shows. The loop stops at kEndOfTable rather than at a count, and kCapperObjectCount (36) serves
// only as the progress total, even when rows are skipped.
const int32_t CapperObjectList[kCapperObjectCount + 1] = {
    0x0000, 0x0002, 0x0004, 0x0006, 0x0008, 0x000A, 0x000C, 0x000E, 0x0010, 0x0012, 0x0014, 0x0016, 0x001A,
    0x001C, 0x0020, 0x0022, 0x0024, 0x0026, 0x0028, 0x002A, 0x002E, 0x0030, 0x0032, 0x0034, 0x005A, 0x005C,
    0x2442, 0x2237, 0x2238, 0x3003, 0x2235, 0x2236, 0x3002, 0x2443, 0x2441, 0x2440, 0xFFFF,
};

// isFloat makes ReadCapDebugValue reinterpret the 32 read bits as a float instead of printing them
// as a signed integer.
const CapDebugField kCapDebugFields[kCapDebugFieldCount] = {
    {"START_STOP_CICLO", "Start_Stop_Cycle:", "", drive::kRegCapCycleCommand, false},
    {"DEBUG_FLOAT0", "Cap_Degrees:", "0.1 Deg", drive::kRegCapDegrees, true},
    {"DEBUG_FLOAT1", "Cap_Speed_Abs:", "0.1 RPM", drive::kRegCapSpeedAbs, true},
    {"DEBUG_FLOAT3", "Actual_Irms:", "mA", drive::kRegCapIrms, true},
    {"DEBUG_FLOAT14", "Kt:", "", drive::kRegCapKt, true},
    {"DEBUG_FLOAT15", "Torque_Actual_Value:", "Nm", drive::kRegCapTorque, true},
    {"AN0_OUT", "Analog_In0_Out:", "0.1 rpm", drive::kRegCapAnalog0Out, false},
    {"AN1_OUT", "Analog_In1_Out:", "mA", drive::kRegCapAnalog1Out, false},
    {"CAPPER_CYCLE_PHASE", "Capper Cycle Phase:", "", drive::kRegCapCyclePhase, false},
};

// Cycle command, the two analog outputs, the five floats, the phase.
const int kCapDebugReadOrder[kCapDebugFieldCount] = {0, 6, 7, 1, 2, 3, 4, 5, 8};

// Row r of each source list is the value r held in its 3-bit field of the settings word.
// CapSettingsVisibility tests these rows by number, so reordering a list changes which fields are
// shown.
const char* const kCapStartStopSources[kCapStartStopItems] = {"Long_Var[12]", "B0_In[2]"};
const char* const kCapFastSpeedSources[kCapFastSpeedItems] = {"Long_Var[3]", "Analog_In[0]", "B0_In3"};
const char* const kCapCurrentLimitSources[kCapCurrentLimitItems] = {"Long_Var[2]", "Analog_In[1]", "Analog_In[0]"};

// ---- settings word -------------------------------------------------------------------

namespace {

// The three single-bit flags of the settings word, decoded into faultResetOnIn3, resetFollowing1
// and resetFollowing2.
constexpr uint32_t kBit9 = 0x200, kBit10 = 0x400, kBit11 = 0x800;
// Bits 0-11 are the three 3-bit choices (0-8) and the three flags (9-11). EncodeCapSettings clears
// these and copies every bit above them from the previous word.
constexpr uint32_t kKnownBits = 0x0FFF;

// A 3-bit choice at `shift`: the row picked, or the previous bits when none is.
uint32_t ChoiceBits(int row, int items, uint32_t previous, int shift) {
    // An out-of-list row keeps the field's previous bits. For example, startStop 5 decoded from
    // the drive (only 2 items) re-encodes as 5.
    if (row < 0 || row >= items) return previous & (7u << shift);
    // A valid row is below items (at most 3), so it always fits the 3 bits without masking.
    return uint32_t(row) << shift;
}

}  // namespace

// Each choice is the raw 3-bit value 0-7 and may exceed its list. For example, word 0x0219 gives
// startStop 1, fastSpeed 3, currentLimit 0 and faultResetOnIn3 true.
CapSettings DecodeCapSettings(uint32_t word) {
    CapSettings s;
    s.startStop = int(word & 7);
    s.fastSpeed = int(word >> 3 & 7);
    s.currentLimit = int(word >> 6 & 7);
    s.faultResetOnIn3 = word & kBit9;
    s.resetFollowing1 = word & kBit10;
    s.resetFollowing2 = word & kBit11;
    return s;
}

// The flags come only from s, never from previous. Example: previous 0x1005 with startStop 1,
// fastSpeed 2, currentLimit -1 and no flags gives 0x1000 | 1 | 0x10 | 0 = 0x1011.
uint32_t EncodeCapSettings(const CapSettings& s, uint32_t previous) {
    return (previous & ~kKnownBits) | ChoiceBits(s.startStop, kCapStartStopItems, previous, 0) |
           ChoiceBits(s.fastSpeed, kCapFastSpeedItems, previous, 3) |
           ChoiceBits(s.currentLimit, kCapCurrentLimitItems, previous, 6) | (s.faultResetOnIn3 ? kBit9 : 0) |
           (s.resetFollowing1 ? kBit10 : 0) | (s.resetFollowing2 ? kBit11 : 0);
}

// Analog_In0 is shown when it feeds the fast speed (row 1) or the current limit (row 2).
// Current-limit row 2 also swaps the output units of both analog inputs, whatever the fast-speed
// row.
CapVisibility CapSettingsVisibility(int fastSpeedRow, int currentLimitRow) {
    CapVisibility v;
    v.analogIn0 = fastSpeedRow == 1 || currentLimitRow == 2;
    v.fastSpeeds = fastSpeedRow == 2;
    v.analogIn1 = currentLimitRow == 1;
    if (currentLimitRow == 2) {
        v.analogIn0OutUnit = "mA";
        v.analogIn1OutUnit = "0.1 rpm";
    }
    return v;
}

// ---- values ------------------------------------------------------------------------

std::optional<int32_t> ParseCapValue(const std::string& text) {
    // Blanks are trimmed at both ends. Each character is cast to unsigned char because isspace is
    // undefined for negative char values.
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    // from_chars rejects a leading '+', so one is skipped here, while '-' is left to from_chars. A
    // lone "+" then fails the empty check, and "+ 5" fails the parse.
    if (first < last && text[first] == '+') ++first;
    if (first == last) return std::nullopt;
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + first, text.data() + last, value, 10);
    // ec reports overflow beyond int32_t, and the end check rejects trailing characters such as
    // "12a" or "1.5".
    if (ec != std::errc() || end != text.data() + last) return std::nullopt;
    return value;
}

// Returns intValue whatever the known flag, and also for float rows. Callers that need a real
// value check CapCacheValueKnown as well.
std::optional<int32_t> CapCacheValue(int32_t index) {
    const int row = FindObjectRow(index);
    if (row < 0) return std::nullopt;
    return ObjectValueCache[std::size_t(row)].intValue;
}

bool CapCacheValueKnown(int32_t index) {
    const int row = FindObjectRow(index);
    return row >= 0 && ObjectValueCache[std::size_t(row)].known;
}

bool SetCapCacheValue(int32_t index, int32_t value) {
    const int row = FindObjectRow(index);
    if (row < 0) return false;
    ObjectValueCache[std::size_t(row)].intValue = value;
    // Marking the entry known makes CapCacheValueKnown report the stored value from now on.
    ObjectValueCache[std::size_t(row)].known = 1;
    return true;
}

namespace {

// LinkBusyGuard is held for the whole loop. Cancellation is checked before each exchange.
// failedIndex holds the object index, not the row. A failure sets end to ConnectionLost only when
// the link seems dead; otherwise end stays Completed, so callers must test failed as well.
template <typename Exchange>
CapTransferResult ForEachCapObject(const OperationProgress& progress, Exchange exchange) {
    LinkBusyGuard busy;
    CapTransferResult r;
    for (int i = 0; CapperObjectList[i] != kEndOfTable; ++i) {
        const int row = FindObjectRow(CapperObjectList[i]);
        if (row < 0) {
            ++r.skipped;
            continue;
        }
        if (!progress.Step(i, kCapperObjectCount, ActiveDictionary()[row].name)) {
            r.end = OperationEnd::Cancelled;
            return r;
        }
        if (!exchange(row)) {
            r.failed = true;
            r.failedIndex = CapperObjectList[i];
            if (LinkSeemsDead(Link())) r.end = OperationEnd::ConnectionLost;
            return r;
        }
        ++r.transferred;
    }
    return r;
}

// A nonzero ReadObjectRow result is a failure, and it leaves the cache entry untouched. Float rows
// copy the raw bits into floatValue.
bool ReadRowIntoCache(uint8_t node, int row) {
    uint32_t bits = 0;
    if (ReadObjectRow(node, row, &bits)) return false;
    ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
    if (ActiveDictionary()[row].isFloat)
        std::memcpy(&e.floatValue, &bits, 4);
    else
        e.intValue = int32_t(bits);
    e.known = 1;
    return true;
}

// Sends the cache bits of the row. WriteObjectRow returns zero on success.
bool WriteRowFromCache(uint8_t node, int row) {
    const uint32_t bits = CacheValueBits(row);
    return !WriteObjectRow(node, row, &bits);
}

}  // namespace

CapTransferResult GetCappingFromDrive(uint8_t node, const OperationProgress& progress) {
    return ForEachCapObject(progress, [node](int row) { return ReadRowIntoCache(node, row); });
}

CapTransferResult SendCappingToDrive(uint8_t node, const OperationProgress& progress) {
    return ForEachCapObject(progress, [node](int row) { return WriteRowFromCache(node, row); });
}

// An index the dictionary lacks returns 0 without any exchange, so success here does not mean
// anything was written.
int WriteCapObject(uint8_t node, int32_t index) {
    const int row = FindObjectRow(index);
    if (row < 0) return 0;
    return WriteRowFromCache(node, row) ? 0 : 1;
}

int SetCapCycle(uint8_t node, bool start) {
    // The start is an order of the capping program: it goes out once.
    if (start) return SendOrder(node, drive::CapCycleStartOrder(), 1);
    // Stopping writes 0 to the cycle command. When the dictionary lacks that row it falls back to
    // a 2-register WriteObject, and that call's return code is passed through unchanged.
    const int row = FindObjectRow(drive::kRegCapCycleCommand);
    const uint32_t value = start ? 1 : 0;
    if (row < 0) return WriteObject(node, drive::kRegCapCycleCommand, 2, &value);
    return WriteObjectRow(node, row, &value) ? 1 : 0;
}

// A missing row or a failed read gives nullopt. Float values use decimalSeparator, and integers
// print as signed decimal.
std::optional<std::string> ReadCapDebugValue(uint8_t node, const CapDebugField& field, char decimalSeparator) {
    const int row = FindObjectRow(field.index);
    if (row < 0) return std::nullopt;
    uint32_t bits = 0;
    if (ReadObjectRow(node, row, &bits)) return std::nullopt;
    if (field.isFloat) {
        float f = 0;
        std::memcpy(&f, &bits, 4);
        return FormatGeneralFloat(f, decimalSeparator);
    }
    return std::to_string(int32_t(bits));
}
