#pragma once
// The drive's digital and analog I/O: one refresh of everything the I/O window shows,
// the DIP switch layout, the read-modify-write toggle of one input or output, and the
// input simulation switch.
#include <cstdint>
#include <optional>
#include <string>

#include "drive/OperateRegisters.h"

struct DriveIOState {
    int16_t analogIn0 = 0;        // mV
    int16_t analogIn1 = 0;        // mV
    std::optional<uint16_t> analogFilter;  // read only when the drive has it
    bool analogOff = false;       // the filter constant is 0: analog inputs off
    uint16_t inputs = 0;          // bits 0-7
    uint16_t outputs = 0;         // bits 0-7
    uint16_t dipSwitches = 0;     // bits 0-11
};

// Reads analog inputs 0 and 1, the filter constant (when `filterAvailable`), inputs,
// outputs and DIP switches, in that order. 0 = success; 1 at the first failed read.
[[nodiscard]] int ReadDriveIO(uint8_t node, bool filterAvailable, DriveIOState& out);

// DIP switch bit b: bank 1 (switches 1-8) for bits 7 down to 0, bank 2 (switches 1-4)
// for bits 11 down to 8.
struct DipSwitch {
    int bank;    // 1 or 2
    int number;  // switch number on the bank
};
constexpr int kDipSwitchBits = 12;
DipSwitch DipSwitchOfBit(int bit);

// Toggles bit `bit` of the inputs or outputs register: read, invert the bit, write the
// result. A failed read writes nothing (a stale value would switch the other bits).
enum class ToggleResult { Done, ReadFailed, WriteFailed };
ToggleResult ToggleIOBit(uint8_t node, uint16_t reg, int bit);
// Sets bit `bit` on or off the same way; nothing is written when it already has the state.
ToggleResult SetIOBit(uint8_t node, uint16_t reg, int bit, bool on);

// Input simulation (the drive takes its inputs from the master while on).
std::optional<bool> ReadInputSimulation(uint8_t node);
[[nodiscard]] int SetInputSimulation(uint8_t node, bool on);

// "ON"/"off" words of bits, "1:on 2:off ..." style lines for tqrctl.
std::string BitsText(uint16_t value, int bits, int firstNumber);
