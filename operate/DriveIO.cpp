/*
 * Reads and changes the drive's I/O registers one 16-bit register at a time through Read1, which
 * keeps the low 16 bits of the last reply. ReadDriveIO fills a whole DriveIOState. The bit setters
 * do read-modify-write on one register, and BitsText and DipSwitchOfBit turn register bits into
 * text and switch positions.
 */
#include "operate/DriveIO.h"

#include "comm/Modbus.h"

namespace {

bool Read1(uint8_t node, uint16_t reg, uint16_t& value) {
    if (ReadObject(node, reg, 1) != 0) return false;
    value = uint16_t(Link().lastValue);
    return true;
}

}  // namespace

int ReadDriveIO(uint8_t node, bool filterAvailable, DriveIOState& out) {
    // Filled as a local copy: `out` is assigned only after every read succeeds, so a failure
    // leaves the caller's state untouched.
    DriveIOState s;
    uint16_t v = 0;
    if (!Read1(node, drive::kRegAnalogIn0, v)) return 1;
    // Reinterpreted as signed, so 0xFFFF reads as -1 mV.
    s.analogIn0 = int16_t(v);
    if (!Read1(node, drive::kRegAnalogIn1, v)) return 1;
    s.analogIn1 = int16_t(v);
    if (filterAvailable) {
        if (!Read1(node, drive::kRegAnalogFilter, v)) return 1;
        s.analogFilter = v;
        s.analogOff = v == 0;
    }
    if (!Read1(node, drive::kRegDigitalInputs, s.inputs)) return 1;
    if (!Read1(node, drive::kRegDigitalOutputs, s.outputs)) return 1;
    if (!Read1(node, drive::kRegDipSwitches, s.dipSwitches)) return 1;
    out = s;
    return 0;
}

DipSwitch DipSwitchOfBit(int bit) {
    // Bank 1 counts down: bit 0 is switch 8 and bit 7 is switch 1; bit 8 is bank 2 switch 4 and
    // bit 11 is switch 1.
    if (bit < 8) return {1, 8 - bit};
    return {2, 12 - bit};
}

ToggleResult SetIOBit(uint8_t node, uint16_t reg, int bit, bool on) {
    uint16_t value = 0;
    if (!Read1(node, reg, value)) return ToggleResult::ReadFailed;
    const uint16_t mask = uint16_t(1u << bit);
    const uint32_t next = on ? (value | mask) : (value & ~mask);
    // The bit already has the wanted state, so no write is sent.
    if (next == value) return ToggleResult::Done;
    return WriteObject(node, reg, 1, &next) != 0 ? ToggleResult::WriteFailed : ToggleResult::Done;
}

ToggleResult ToggleIOBit(uint8_t node, uint16_t reg, int bit) {
    uint16_t value = 0;
    if (!Read1(node, reg, value)) return ToggleResult::ReadFailed;
    const uint32_t next = value ^ (1u << bit);
    return WriteObject(node, reg, 1, &next) != 0 ? ToggleResult::WriteFailed : ToggleResult::Done;
}

std::optional<bool> ReadInputSimulation(uint8_t node) {
    uint16_t v = 0;
    if (!Read1(node, drive::kRegInputSimulation, v)) return std::nullopt;
    return (v & 1u) != 0;
}

int SetInputSimulation(uint8_t node, bool on) {
    const uint32_t v = on ? 1 : 0;
    return WriteObject(node, drive::kRegInputSimulation, 1, &v);
}

std::string BitsText(uint16_t value, int bits, int firstNumber) {
    std::string text;
    for (int b = 0; b < bits; ++b) {
        if (!text.empty()) text += ' ';
        // For example value 5, bits 3 and firstNumber 1 give "1:on 2:off 3:on".
        text += std::to_string(firstNumber + b) + ((value >> b & 1u) ? ":on" : ":off");
    }
    return text;
}
