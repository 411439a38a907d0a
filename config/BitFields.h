#pragma once
// The three Settings objects that pack several settings into one value, field by field:
// which digital input serves each input function (Drive_Inputs_Setting), the active
// level or edge of each input function (Drive_Inputs_Level), and sixteen working flags
// (Drive_Working_Settings).
#include <array>
#include <cstdint>
#include <string>

#include "drive/Registers.h"


// ---- Drive_Inputs_Setting: one 4-bit input number per function -------------------------

constexpr int kInputFunctions = 5;
// Functions in bit order (bits 0-3, 4-7, 8-11, 12-15, 16-19).
constexpr const char* kInputFunctionLabels[kInputFunctions] = {
    "Forward Limit switch:", "Backward Limit switch:", "Fast Stop:", "Trigger Start:", "Trigger Stop:"};
constexpr const char* kInputsSettingBits[kInputFunctions] = {"0-3", "4-7", "8-11", "12-15", "16-19"};
constexpr int kInputNumbers = 8;  // DI 0 to 7 can be chosen

// The input number of each function (0 to 15; 8 to 15 cannot be chosen in the editor).
std::array<int, kInputFunctions> UnpackInputsSetting(uint32_t value);
// Builds the value from the chosen input numbers. A field given as -1 (the editor shows
// no choice, because the drive holds an input number it cannot show) keeps its bits
// from `previous`. Bits 20 to 31 are always 0.
uint32_t PackInputsSetting(const std::array<int, kInputFunctions>& inputs, uint32_t previous);
std::string InputsSettingCaption(uint32_t value);  // "Drive_Inputs_Setting (00050000H)"

// ---- Drive_Inputs_Level: level of each function; the triggers also edge/level ------------

constexpr const char* kInputsLevelBits[kInputFunctions] = {"0", "1", "2", "3,11", "4,12"};
constexpr const char* kLevelItems[2] = {"low", "high"};
constexpr const char* kTriggerItems[4] = {"low level", "high level", "falling edge", "rising edge"};

// Item positions: 0/1 for the three level functions, 0 to 3 for the two triggers (bit 0
// of the position is the level bit 3 or 4, bit 1 the edge bit 11 or 12).
std::array<int, kInputFunctions> UnpackInputsLevel(uint32_t value);
uint32_t PackInputsLevel(const std::array<int, kInputFunctions>& positions);
std::string InputsLevelCaption(uint32_t value);  // "Drive_Inputs_Level (0808H)"

// ---- Drive_Working_Settings: sixteen flags --------------------------------------------------

constexpr int kWorkingFlags = 16;
constexpr const char* kWorkingSettingsCaptions[kWorkingFlags] = {
    "Forward_Limit_Switch_Check",
    "Backward_Limit_Switch_Check",
    "Fast_Stop_From_Input",
    "Limit_Switches_Motor_Action (on=stop with ramp,off=no ramp)",
    "Feedback_Motor_Check",
    "Impact_Motor_Check",
    "Automatic_Motor_Current_Reduction",
    "Disable_DO_FW_Handling",
    "Fast_Stop_Motor_Action (on=stop with ramp,off=no ramp)",
    "Fast_Stop_Power_Action (on=open transistors,off=no action)",
    "Motor_Rotation_Direction (on=counter clockwise,off=clockwise)",
    "Motor_Gear_Init",
    "Motor_Gear",
    "Feedback_Motor_Action (on=stop motor on feedback error,off=no action)",
    "Motor_Gear_Modality (on=synchronous,off=asynchronous)",
    "Master_Watchdog_Timeout_Action (on=stop motor,off=no action)",
};
std::array<bool, kWorkingFlags> UnpackWorkingSettings(uint32_t value);
uint32_t PackWorkingSettings(const std::array<bool, kWorkingFlags>& flags);  // bits 0-15 only
std::string WorkingSettingsCaption(uint32_t value);  // "Drive_Working_Settings (8000H)"

// Messages of the pages' transfers ("System Message", error icon).
constexpr const char* kReadDataFailed = "Unable to read data!";
constexpr const char* kWriteDataFailed = "Unable to write data!";
