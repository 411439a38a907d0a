#pragma once
// Drive-side constants: what the drive expects on its command registers. Shared by
// the tool and the virtual drive so the two can never disagree.
#include <cstdint>

namespace drive {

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
constexpr uint32_t kStatusCalibrated = 1u << 13;

}  // namespace drive
