#pragma once
// The drive's board calibration and atomic application registers. Shared by the tool
// and the virtual drive so the two can never disagree.
#include <cstdint>

#include "drive/DiagRegisters.h"
#include "drive/ProgramRegisters.h"
#include "drive/Registers.h"

namespace drive {

// Calibration block: 25 registers; its bytes are the drive's memory (little-endian
// fields): 4 bytes the tool keeps as read, ten floats at 4..40 (Vrfh, ADC rfh, AV Is,
// AV Is PHB, AV Vw, AV Vw PHB, AV Vw + res, AV Vw + res PHB, AV Temp, AV Vbus), the two
// motor thermal limits at 44 and 46 and the thermal sensor type at 48.
constexpr uint16_t kRegCalibrationBlock = kCalibrationBlock.first;
constexpr int kCalibrationRegisters = kCalibrationBlock.registers;
constexpr int kCalibrationBytes = 2 * kCalibrationRegisters;
constexpr int kCalibrationFloatsOffset = 4;
constexpr int kCalibrationFloats = 10;
constexpr int kCalibrationWarningLimitOffset = 44;
constexpr int kCalibrationProtectionLimitOffset = 46;
constexpr int kCalibrationSensorTypeOffset = 48;

// Analog input calibration block: 12 registers; gains of inputs 0 and 1 (floats at 4 and
// 8), their 0 V offsets in ADC bits (u16 at 12 and 14).
constexpr uint16_t kRegAnalogCalibration = kAnalogCalibrationBlock.first;
constexpr int kAnalogCalibrationRegisters = kAnalogCalibrationBlock.registers;
constexpr int kAnalogCalibrationBytes = 2 * kAnalogCalibrationRegisters;
constexpr int kAnalogGain0Offset = 4;
constexpr int kAnalogGain1Offset = 8;
constexpr int kAnalogZero0Offset = 12;
constexpr int kAnalogZero1Offset = 14;

// Board identity image at kRegIdentityImage: 10 registers; product code at 4, revision at 8 (mounting
// revision in byte 2, PCB revision in byte 0), serial number at 12, the rest zero. The
// drive shows them again at the identity registers (kRegProductCode, kRegRevision,
// kRegSerialNumber).
constexpr int kBoardIdentityRegisters = 10;
constexpr int kBoardIdentityBytes = 2 * kBoardIdentityRegisters;
constexpr int kIdentityProductOffset = 4;
constexpr int kIdentityRevisionOffset = 8;
constexpr int kIdentitySerialOffset = 12;

// Atomic application: the download writes Atomic_Master_Register (kRegProgramMaster),
// Atomic_Program_Counter (kRegProgramCounter) and Atomic_Current_Context
// (kRegProgramContext) by name, and its program through the program block window of
// context 0 (drive/ProgramRegisters.h).
constexpr int kAtomicProgramBlockBytes = 2 * kProgramBlockWords;
constexpr int kAtomicProgramBlocks = 11;
// (Master_Register 0x1203 is in drive/OperateRegisters.h.)

}  // namespace drive
