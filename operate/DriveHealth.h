#pragma once
// What the drive reports about its health: the status word's alarm bits and the
// Drive_Register bits with their indicator names and labels, the LED update rule, the
// status poll and the alarm reset.
#include <cstdint>
#include <string>
#include <vector>

#include "drive/OperateRegisters.h"

enum class LedColour { Grey, Red, Green };

struct BitIndicator {
    int bit;
    const char* name;   // the indicator's object name (PE, PT, ... MTR, ...)
    const char* label;  // the caption beside it
    LedColour lit;      // bit 1
    LedColour dark;     // bit 0
};

// Status word indicators in their top-to-bottom order, and the Drive_Register ones by bit.
constexpr int kStatusIndicatorCount = 25;
extern const BitIndicator kStatusIndicators[kStatusIndicatorCount];
constexpr int kDriveRegisterIndicatorCount = 16;
extern const BitIndicator kDriveRegisterIndicators[kDriveRegisterIndicatorCount];

// An indicator's picture changes only when its state changes. `remembered` is the
// indicator's state (0 or 1, initially 0); the result says which picture to take.
enum class LedChange { None, Lit, Dark };
LedChange SetLed(int& remembered, uint32_t state);

// One status poll: reads the status word into DriveStatus and, while
// DriveRegisterAvailable, Drive_Register into DriveRegisterValue (a failed read clears
// the flag and gives 0; later polls leave it alone until the next connection).
// 0 = success; 1 when the status word cannot be read.
[[nodiscard]] int PollDriveStatus(uint8_t node);

// Asks the drive to reset its alarms: read Master_Register, write it with the reset
// bit set, read it again, write it with the bit cleared. 0 = success; 1 at the first
// failed exchange (the bit may stay set when the failure is in the last two steps).
[[nodiscard]] int ResetAlarms(uint8_t node);

// "PT  Drive Thermal Protection" for every set bit the windows show.
std::vector<std::string> SetStatusBitNames(uint32_t status);
std::vector<std::string> SetDriveRegisterBitNames(uint32_t value);
