#pragma once
// Drive-side constants: what the drive expects on its command registers. Shared by
// the tool and the virtual drive so the two can never disagree.
#include <cstdint>

namespace drive {

// Position_Actual_Value: the motor position in steps, two registers, signed. The motion
// and CAM windows read it; the virtual drive's axis keeps it.
constexpr uint16_t kRegPositionActual = 0x1000;

// Command words: one two-register value whose four bytes, in little-endian memory
// order, spell the word. The data bytes on the line are therefore the word's letters
// taken in pairs, each pair swapped ("save" travels as 65 76 61 73).
constexpr uint32_t CommandWord(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kWordSave = CommandWord('s', 'a', 'v', 'e');  // store parameters in NVRAM
constexpr uint32_t kWordAtor = CommandWord('A', 'T', 'O', 'R');  // restore custom defaults
constexpr uint32_t kWordLoad = CommandWord('l', 'o', 'a', 'd');  // restore factory defaults

constexpr uint16_t kRegStoreCommand = 0x2300;    // "save" (and "ATOR" on custom-defaults firmware)
constexpr uint16_t kRegRestoreCommand = 0x2302;  // "load" / "ATOR"

// One-register command register.
constexpr uint16_t kRegCommand = 0x4201;
constexpr uint16_t kCmdResetDrive = 9520;

// Flash programming control register: the drive answers only after erasing or
// programming, so the master waits much longer for the first byte of the reply.
constexpr uint16_t kRegFlashControl = 0x4063;

// Status and identity.
constexpr uint16_t kRegStatus = 0x4000;          // two registers
constexpr uint16_t kRegMessages = 0x4003;        // message queue block
constexpr uint16_t kRegSystemCode = 0x4080;
constexpr uint16_t kRegFirmwareText = 0x4088;
constexpr uint16_t kRegFirmwareChecksum = 0x4098;
constexpr uint16_t kRegBootVersion = 0x4099;
constexpr uint16_t kRegBootChecksum = 0x40A1;
constexpr uint16_t kRegSerialNumber = 0x40A2;
constexpr uint16_t kRegUserVersion = 0x40A4;
constexpr uint16_t kRegTemperature = 0x100C;
constexpr uint16_t kRegVoltage = 0x100B;
constexpr uint16_t kRegDriveRegister = 0x1202;

// Status word bits (low register of 0x4000).
constexpr uint32_t kStatusMessagesWaiting = 1u << 1;
constexpr uint32_t kStatusNoAppFirmware = 1u << 10;
// Set while the drive's calibration is missing (the main window shows "NO").
constexpr uint32_t kStatusCalibrationMissing = 1u << 13;

// Bus settings. Each value written carries the setting in its low byte and a fixed
// write-guard byte in its high byte; the drive refuses a write without its guard.
// Reads give the setting alone (high byte 0). A new node number or bit rate is
// stored with "save" and takes effect at the next reset.
constexpr uint16_t kRegNodeNumber = 0x40B8;
constexpr uint16_t kRegBitRateCode = 0x40B9;
constexpr uint8_t kNodeNumberWriteGuard = 0xA5;
constexpr uint8_t kBitRateWriteGuard = 0x5A;
// Bit-rate codes of 0x40B9.
constexpr uint16_t kBitRateCode115200 = 0;
constexpr uint16_t kBitRateCode57600 = 1;
constexpr uint16_t kBitRateCode38400 = 2;
constexpr uint16_t kBitRateCode19200 = 3;

// Drive_Working_Cycle: the two lowest bits select the cycle within the firmware's
// group of four; 01 is the indexing cycle.
constexpr uint16_t kRegWorkingCycle = 0x2206;
// Drive_Inputs_Level (1 register), Drive_Working_Settings (1 register; bit 4 runs the
// position feedback loop, bit 12 the electric gear), Drive_Inputs_Setting (2 registers).
constexpr uint16_t kRegInputsLevel = 0x2200;
constexpr uint16_t kRegDriveWorkingSettings = 0x2202;
constexpr uint16_t kRegInputsSetting = 0x2204;

// Error buffer: writing the clear-guard value to 0x401F empties it.
constexpr uint16_t kRegErrorBufferClear = 0x401F;
constexpr uint16_t kErrorBufferClearGuard = 0xC1EA;

// Command register codes besides the reset.
constexpr uint16_t kCmdResetDiagnostics = 6873;

// Message queue: 16 registers; each read of the block takes one message.
constexpr int kMessageBlockRegisters = 16;
constexpr uint16_t kMessageKindText = 0xFFFF;

// Commands structure (indexing firmware): its header variables in the user variable area
// (the CAM and capping programs use the same addresses for their own variables), then
// the number of commands, the pointer and the entries.
constexpr uint16_t kRegWorkMode = 0x0000;
constexpr uint16_t kRegAnMinSpeed = 0x0002;
constexpr uint16_t kRegAnMaxSpeed = 0x0004;
constexpr uint16_t kRegAnMinScale = 0x0008;
constexpr uint16_t kRegAnMaxScale = 0x000A;
constexpr uint16_t kRegAnZeroTol = 0x000C;
constexpr uint16_t kRegEgMaxSpeed = 0x000E;
constexpr uint16_t kRegCommandsNum = 0x5000;
constexpr uint16_t kRegCommandsPtr = 0x5001;
constexpr uint16_t kRegCommandsEntries = 0x5010;
constexpr int kCommandEntryRegisters = 8;
constexpr int kCommandEntryStride = 16;
constexpr int kCommandEntries = 16;

// Identity text block sizes, in registers.
constexpr int kSystemCodeRegisters = 8;
constexpr int kFirmwareTextRegisters = 16;
constexpr int kBootVersionRegisters = 8;
constexpr int kUserVersionRegisters = 16;

// Live measurements.
constexpr uint16_t kRegAnalogIn0 = 0x1110;
constexpr uint16_t kRegAnalogIn1 = 0x1111;
constexpr uint16_t kRegEncoder0 = 0x1002;  // two registers
constexpr uint16_t kRegEncoder1 = 0x1004;  // two registers

// Motion command registers: the command code (movement or stop type), its 32-bit
// parameter (steps or target position), and the trigger (1 = run the movement,
// 0 = run the stop).
constexpr uint16_t kRegMotionCode = 0x4101;
constexpr uint16_t kRegMotionParameter = 0x4102;  // two registers
constexpr uint16_t kRegMotionTrigger = 0x4105;
constexpr uint16_t kStopNoRamp = 0;
constexpr uint16_t kTriggerStop = 0;
constexpr uint16_t kTriggerMove = 1;

}  // namespace drive
