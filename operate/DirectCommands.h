#pragma once
// Direct commands to a running drive: movement and stop types, the motion command,
// the application execution, the typed numbers of the direct-commands window (leading
// number of a text, speeds in Hz or RPM) and the parameter reads and writes of its two
// pages as lists of registers. The window and tqrctl call these.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "drive/OperateRegisters.h"

// ---- movement and stop types -----------------------------------------------------------

struct MotionType {
    const char* item;  // text of the drop-down row
    uint16_t code;     // value written to the motion code register
};
constexpr int kMovementTypeCount = 25;
extern const MotionType kMovementTypes[kMovementTypeCount];
constexpr int kStopTypeCount = 9;
extern const MotionType kStopTypes[kStopTypeCount];
constexpr int kDefaultMovementRow = 0;  // "Free Forward"
constexpr int kDefaultStopRow = 1;      // "With Ramp"

// A whole number as typed on a command line: signed decimal, or hexadecimal with a 0x
// prefix or an H suffix. Nothing for any other text or a value beyond 64 bits.
std::optional<long long> ParseWholeNumber(const std::string& text);

// Row of a table by its code (a whole number) or its item text (case-insensitive), or -1.
int FindMotionRow(const MotionType* table, int count, const std::string& codeOrItem);

// Runs a movement (trigger 1) or a stop (trigger 0): code, parameter, trigger. 0 = success.
[[nodiscard]] int MoveMotor(uint8_t node, uint16_t code, int32_t parameter);
[[nodiscard]] int StopMotion(uint8_t node, uint16_t code, int32_t parameter);
// Begins (true) or aborts (false) the drive's stored application. 0 = success.
[[nodiscard]] int SetApplicationExecution(uint8_t node, bool run);

// ---- typed numbers ---------------------------------------------------------------------

// The leading number of a text as the C conversions read it: blanks skipped, the number
// ends at the first character that does not belong to it. Nothing when there is none
// (or it does not fit 64 bits / is not finite).
std::optional<long long> LeadingInteger(const std::string& text);
std::optional<float> LeadingFloat(const std::string& text);

// The register value of a typed integer for an object of `registers` registers: one
// register takes -32768..65535 (its low 16 bits are sent), two take
// -2147483648..4294967295. Nothing for a text without a number or out of range.
std::optional<uint32_t> IntegerFieldValue(const std::string& text, int registers);

enum class SpeedUnit { Hz, Rpm };
// A speed register (Hz) as shown: the integer in Hz, or (hz / stepsPerRev) * 60 with two
// decimals in RPM; "----" in RPM when stepsPerRev is 0.
std::string SpeedText(int32_t hz, SpeedUnit unit, int32_t stepsPerRev);
// The Hz value of a typed speed: an integer in Hz; in RPM a float, rpm / 60 * stepsPerRev
// truncated toward zero. Nothing for a text without a number, a result beyond 32 bits,
// or RPM with stepsPerRev 0.
std::optional<int32_t> SpeedValue(const std::string& text, SpeedUnit unit, int32_t stepsPerRev);
constexpr const char* kNoStepsPerRevText = "----";

// ---- register lists --------------------------------------------------------------------

struct RegisterSpec {
    uint16_t index;
    int count;         // registers: 1 or 2
    const char* name;  // object name, for progress
};
struct RegisterValue {
    uint16_t index;
    int count;
    uint32_t value;  // one register: the low 16 bits
    const char* name = "";
};
struct RegisterListResult {
    std::vector<RegisterValue> done;  // values read, or writes that succeeded, in order
    bool failed = false;              // an exchange failed: the list stopped there
    OperationEnd end = OperationEnd::Completed;
    bool Ok() const { return !failed && end == OperationEnd::Completed; }
    std::optional<uint32_t> ValueOf(uint16_t index) const;
};

// Reads or writes the list in order, stopping at the first failure (ConnectionLost when
// the drive no longer answers at all) or when the progress callback cancels.
RegisterListResult ReadRegisterList(uint8_t node, const std::vector<RegisterSpec>& list,
                                    const OperationProgress& progress = {});
RegisterListResult WriteRegisterList(uint8_t node, const std::vector<RegisterValue>& list,
                                     const OperationProgress& progress = {});

// The General Parameters page's reads in their order (motor steps by dictionary).
std::vector<RegisterSpec> GeneralParameterReads(bool legacyDictionary);
// The Electric Gear Parameters page's reads in their order.
std::vector<RegisterSpec> ElectricGearReads();

// ---- motor and electric gear choices ---------------------------------------------------

constexpr int kStepAngleRows = 8;  // "1/1" .. "1/128": row r is 2 to the power r
extern const char* const kStepAngleItems[kStepAngleRows];
constexpr int kMotorPoleRows = 11;
extern const int kMotorPoles[kMotorPoleRows];
constexpr int kMotorStepRows = 8;
extern const int kMotorSteps[kMotorStepRows];
struct GearType {
    const char* item;
    uint16_t value;
};
constexpr int kGearTypeRows = 6;
extern const GearType kGearTypes[kGearTypeRows];
constexpr int kCounterModeRows = 3;
extern const char* const kCounterModes[kCounterModeRows];
// The row of a value in a table of values, or -1.
int RowOfValue(const int* values, int count, int value);
int StepAngleRow(int value);
int GearTypeRow(int value);

// Drive_Working_Settings (drive/Registers.h) bit 12 switches the electric gear on.
constexpr uint32_t kElectricGearOnBit = 0x1000;
// Writes the gear list, then Drive_Working_Settings with its gear bit set or cleared
// (read first; a failed read ends the list as a failed write does).
RegisterListResult WriteElectricGear(uint8_t node, const std::vector<RegisterValue>& list, bool gearOn,
                                     const OperationProgress& progress = {});
