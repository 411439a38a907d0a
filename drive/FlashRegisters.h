#pragma once
// The drive's flash programming registers and the firmware image they take. Shared by
// the tool and the virtual drive so the two can never disagree.
#include <cstddef>
#include <cstdint>
#include <span>

namespace drive {

// Firmware image file: 28672 16-bit words sent byte for byte in file order, then the
// checksum word (little-endian).
constexpr std::size_t kFirmwareImageBytes = 57344;
constexpr std::size_t kFirmwareFileBytes = kFirmwareImageBytes + 2;
constexpr int kFirmwareImageWords = int(kFirmwareImageBytes / 2);

// Registers. The control register is also read as a presence test; the drive answers
// a write to it only once the order is done (erase, program), so the master waits long.
constexpr uint16_t kRegFlashBuffer = 0x4040;       // 32 registers, the block to program
constexpr int kFlashBufferRegisters = 32;
constexpr uint16_t kRegFlashStartAddress = 0x4060; // 2 registers, in words, set to 0 once
constexpr uint16_t kRegFlashBlockLength = 0x4062;  // words of the next program order
// kRegFlashControl (0x4063) lives in drive/Registers.h: the engine needs it too.
constexpr uint16_t kRegFlashEraseResult = 0x4064;

// Orders written to the control register.
constexpr uint16_t kFlashOrderFinal = 0x100;    // after the last block: start the new firmware
constexpr uint16_t kFlashOrderErase = 0x101;
constexpr uint16_t kFlashOrderProgram = 0x102;  // program the buffer at the write position
constexpr uint16_t kFlashEraseDone = 0x100;     // erase result when the erase completed

// The firmware checksum (0x4098 after the drive starts, and the image's checksum
// word): the 16-bit sum of the image's little-endian words.
inline uint16_t FirmwareChecksum(std::span<const uint8_t> image) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < image.size(); i += 2) sum += uint32_t(image[i]) | uint32_t(image[i + 1]) << 8;
    return uint16_t(sum);
}

}  // namespace drive
