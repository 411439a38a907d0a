#pragma once
// The drive's diagnostic blocks: reading them, and turning their bytes into the texts
// the diagnostics window, the drive report and tqrctl show. Each page of the window is
// a list of fields (control name, label, text, unit) built from the blocks last read;
// the window puts each text into the control of that name, tqrctl prints
// "Label: text unit", and the report picks texts by control name. So the three can
// never show a value differently.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drive/DiagRegisters.h"
#include "operate/ErrorHistory.h"

// The data bytes of the blocks as last read (zero-filled past a short reply).
struct DiagData {
    std::array<uint8_t, drive::kConversionConstantsBlock.bytes> constants{};
    std::array<uint8_t, drive::kDiagnosticParametersBlock.bytes> diagnostic{};
    WorkingParameters working;
    std::array<uint8_t, drive::kAlarmCountersBlock.bytes> alarms{};
    std::array<uint8_t, drive::kCalibrationBlock.bytes> calibration{};
    std::array<uint8_t, drive::kAnalogCalibrationBlock.bytes> analogCalibration{};
    std::array<uint8_t, drive::kAdcOffsetsBlock.bytes> adcOffsets{};
    std::array<uint8_t, drive::kPeripherals1Block.bytes> peripherals1{};
    std::array<uint8_t, drive::kPeripherals2Block.bytes> peripherals2{};
    std::array<uint8_t, drive::kMotorPhaseABlock.bytes> motorA{};
    std::array<uint8_t, drive::kMotorPhaseBBlock.bytes> motorB{};
    // Board identity; nothing when its read failed (shown as "----", never as a value
    // left over from another read).
    std::optional<uint32_t> serialNumber, productCode, revision;
};

// Block reads on the program's link: 0 = success, 1 = failure (the buffer keeps its
// previous bytes).
[[nodiscard]] int ReadConversionConstants(uint8_t node, DiagData& d);
// 75 registers, then 0 written to the acknowledge register; a failed write is a failure.
[[nodiscard]] int ReadDiagnosticParameters(uint8_t node, DiagData& d);
// The working parameters block (32 registers, 10 on older drives): operate's read.
[[nodiscard]] int ReadDiagWorkingParameters(uint8_t node, DiagData& d);
[[nodiscard]] int ReadAlarmCounters(uint8_t node, DiagData& d);
// The calibration block decides the result; the analog input block becomes zeros when
// it cannot be read; serial number, product code and revision are read as well.
[[nodiscard]] int ReadCalibration(uint8_t node, DiagData& d);
[[nodiscard]] int ReadAdcOffsets(uint8_t node, DiagData& d);
// Block 1 (10 registers, 8 on older drives) then block 2.
[[nodiscard]] int ReadInternalPeripherals(uint8_t node, DiagData& d);
// Phase A then phase B; fails at the first failure.
[[nodiscard]] int ReadMotorData(uint8_t node, DiagData& d);

// The message a failed read shows (and tqrctl prints).
extern const char* const kNoConstantsText;     // "Unable to get conversion constants from drive!"
extern const char* const kNoDiagnosticText;    // "Unable to get diagnostic parameters from drive!"
extern const char* const kNoWorkingText;       // "Unable to get working parameters from drive!"
extern const char* const kNoAlarmsText;        // "Unable to get alarms from drive!"
extern const char* const kNoCalibrationText;   // "Unable to get calibration from drive!"
extern const char* const kNoAdcOffsetsText;    // "Unable to get ADC offsets from drive!"
extern const char* const kNoPeripheralsText;   // "Unable to get internal peripherals from drive!"
extern const char* const kNoMotorDataText;     // "Unable to get motor data from drive!"

struct DiagField {
    std::string control;  // the control's object name (VRFH, IT_PHA, ...)
    std::string label;    // what the page writes beside it, without the colon
    std::string text;     // as shown
    std::string unit;     // empty when none
};
using DiagPage = std::vector<DiagField>;

DiagPage ConstantsPage(const DiagData& d);
DiagPage DiagnosticPage(const DiagData& d);  // divides by the conversion constants
DiagPage WorkingPage(const DiagData& d);
DiagPage AlarmsPage(const DiagData& d);
DiagPage CalibrationPage(const DiagData& d);  // with the board identity and its labels
DiagPage AdcOffsetsPage(const DiagData& d);   // volts need the calibration block
DiagPage PeripheralsPage(const DiagData& d);
DiagPage MotorPage(const DiagData& d);        // needs the constants and the calibration
// The text of a page's control, or an empty text when the page has none of that name.
std::string FieldText(const DiagPage& page, const std::string& control);

// Texts: "Fn" fixed with n decimals after rounding to 7 significant digits, scientific
// past 7 integer digits; a value divided by 0 shows kNoValueText.
constexpr const char* kNoValueText = "----";
std::string FixedText(double value, int decimals);
std::string ScaledText(double raw, double divisor, int decimals);

// Thermal sensor type: the item index of a raw value (anything unknown is 0) and its text.
constexpr int kSensorTypeCount = 3;
extern const char* const kSensorTypeNames[kSensorTypeCount];  // "Undefined", "KTY81 121", "LM35"
int SensorTypeIndex(uint32_t raw);

// " ZRB04 V0A" for a product code (board name by its high half, then " V" and the low
// byte), empty for 0xFFFFFFFF; " Mount R03 PCB-02" for a revision, empty for 0xFFFFFFFF.
std::string ProductCodeLabel(uint32_t productCode);
std::string RevisionLabel(uint32_t revision);

// Reset of the diagnostic values: 6873 to the command register, the error buffer's
// clear guard, then "load" (factory default parameters). Stops at the first failure.
enum class DiagResetStep { Done, DiagnosticValues, ErrorBuffer, DefaultParameters };
DiagResetStep ResetDiagnosticValues(uint8_t node);
// The failure text of a step (empty for Done), and whether it is titled "System Error"
// (else "System Message").
std::string DiagResetFailureText(DiagResetStep step);
bool DiagResetFailureIsSystemError(DiagResetStep step);
// What the confirmation names before anything is reset.
extern const char* const kDiagResetQuestion;
