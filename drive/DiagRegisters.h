#pragma once
// The drive's diagnostic registers: the blocks that mirror its internal measurement,
// counter and calibration records, the data-memory window and the diagnostic commands.
// Shared by the tool and the virtual drive so the two can never disagree.
//
// Every block holds little-endian fields inside the bytes as they travel (register k
// carries memory bytes 2k and 2k + 1, in that order).
#include <cstdint>

#include "drive/Registers.h"

namespace drive {

// Written 0 after each read of the diagnostic parameters: the drive then starts a new
// measurement window.
constexpr uint16_t kRegDiagnosticAcknowledge = 0x4200;

// Data memory window: the word address goes to 0x4202, the word at it reads and writes
// through 0x4203.
constexpr uint16_t kRegMemoryAddress = 0x4202;
constexpr uint16_t kRegMemoryData = 0x4203;

struct DiagBlockLayout {
    uint16_t first;     // first register
    int registers;      // registers read
    int shortRegisters; // what older drives answer instead (0: none)
    int bytes;          // bytes the tool keeps (zero-filled past the reply)
};

constexpr DiagBlockLayout kConversionConstantsBlock{0x4204, 16, 0, 32};
constexpr DiagBlockLayout kDiagnosticParametersBlock{0x4214, 75, 0, 152};
constexpr DiagBlockLayout kAdcOffsetsBlock{0x4260, 12, 0, 24};
constexpr DiagBlockLayout kCalibrationBlock{0x4270, 25, 0, 52};
constexpr DiagBlockLayout kAlarmCountersBlock{0x42B0, 20, 0, 40};
constexpr DiagBlockLayout kPeripherals1Block{0x42D0, 10, 8, 20};
constexpr DiagBlockLayout kPeripherals2Block{0x42E0, 6, 0, 12};
constexpr DiagBlockLayout kMotorPhaseABlock{0x42F0, 18, 0, 36};
constexpr DiagBlockLayout kMotorPhaseBBlock{0x4310, 18, 0, 36};
constexpr DiagBlockLayout kAnalogCalibrationBlock{0x4340, 12, 0, 24};

// Board identity: product code (two registers, high word first) and revision (two
// registers, LOW word first: its value is (0x40B7 << 16) | 0x40B6).
constexpr uint16_t kRegProductCode = 0x40B4;
constexpr uint16_t kRegRevision = 0x40B6;
// Identity image written by the calibration store (10 registers).
constexpr uint16_t kRegIdentityImage = 0x4330;

// The phase records of the diagnostic parameters block.
constexpr int kDiagPhaseRecordBytes = 72;
constexpr int kDiagBusVoltageByte = 144;

}  // namespace drive
