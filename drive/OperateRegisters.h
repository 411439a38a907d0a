#pragma once
// Registers and bits of a running drive: motion, application execution, status and
// alarms, error history, working parameters and I/O. Shared by the tool and the
// virtual drive so the two can never disagree. (The error-buffer clear register and
// its guard value live in drive/Registers.h with the other write guards.)
#include <cstdint>

#include "drive/Registers.h"

namespace drive {

// Application execution: 1 runs the drive's stored application, 0 aborts it.
constexpr uint16_t kRegApplicationExecution = 0x4002;

// Status word bit 0: the application runs.
constexpr uint32_t kStatusApplicationRunning = 1u << 0;

// Drive_Register (0x1202) bits.
constexpr uint16_t kDrvMotorRunning = 1u << 0;
constexpr uint16_t kDrvMotorBackward = 1u << 1;
constexpr uint16_t kDrvFeedbackError = 1u << 2;
constexpr uint16_t kDrvMotorBusy = 1u << 3;
constexpr uint16_t kDrvProtection = 1u << 8;  // an alarm stopped the drive (emergency)
constexpr uint16_t kDrvSyncArmed = 1u << 9;
constexpr uint16_t kDrvStartTriggerArmed = 1u << 10;
constexpr uint16_t kDrvStopTriggerArmed = 1u << 11;

// Master_Register: a rising edge of bit 2 asks the drive to reset its alarms.
constexpr uint16_t kRegMasterRegister = 0x1203;
constexpr uint16_t kMasterAlarmReset = 0x0004;

// Error history: 8 entries of 8 bytes; byte 3 the error code, bytes 4-7 the working
// time in seconds, little-endian. The newest entry is the last one.
constexpr uint16_t kRegErrorBuffer = 0x4020;
constexpr int kErrorBufferRegisters = 32;
constexpr int kErrorBufferEntries = 8;
constexpr int kErrorEntryBytes = 8;
constexpr int kErrorEntryCodeByte = 3;
constexpr int kErrorEntryTimeByte = 4;

// Working parameters block: 32 registers (10 on older drives); bytes 8-11 hold the
// working time in seconds, signed little-endian.
constexpr uint16_t kRegWorkingParameters = 0x4290;
constexpr int kWorkingParametersRegisters = 32;
constexpr int kWorkingParametersShortRegisters = 10;
constexpr int kWorkingTimeByte = 8;

// Digital and analog I/O.
constexpr uint16_t kRegDigitalInputs = 0x1100;   // B0_Digital_Inputs, bits 0-7
constexpr uint16_t kRegDigitalOutputs = 0x1101;  // B0_Digital_Outputs, bits 0-7
constexpr uint16_t kRegDipSwitches = 0x100D;     // bits 0-11
constexpr uint16_t kRegInputSimulation = 0x4013; // bit 0: inputs are set from the master
constexpr uint16_t kRegAnalogFilter = 0x1120;    // Analog_Inputs_K_Filter, 0 = analog inputs off

// Motion objects the virtual axis uses.
constexpr uint16_t kRegCurrentActual = 0x1008;
constexpr uint16_t kRegVelocityActual = 0x1009;  // two registers
constexpr uint16_t kRegMinCurrent = 0x1010;
constexpr uint16_t kRegMaxCurrent = 0x1011;
constexpr uint16_t kRegMinProfileVelocity = 0x1014;
constexpr uint16_t kRegMaxProfileVelocity = 0x1015;  // two registers
constexpr uint16_t kRegProfileVelocity = 0x1017;     // two registers
constexpr uint16_t kRegProfileAcceleration = 0x1019; // ms from stand-still to Profile_Velocity
constexpr uint16_t kRegProfileDeceleration = 0x101A;
constexpr uint16_t kRegAutoMinPosition = 0x101D;     // two registers
constexpr uint16_t kRegAutoMaxPosition = 0x101F;     // two registers
constexpr uint16_t kRegMotorSpr = 0x1028;            // Motor_SPR: steps per revolution

// Movement codes of 0x4101 (trigger 1) and stop codes (trigger 0). SYNC variants add 20,
// trigger variants add 30 to the plain code.
constexpr uint16_t kMoveFreeForward = 0;
constexpr uint16_t kMoveFreeBackward = 1;
constexpr uint16_t kMoveStepsForward = 2;
constexpr uint16_t kMoveStepsBackward = 3;
constexpr uint16_t kMoveTarget = 4;
constexpr uint16_t kMoveStepsAbsolute = 5;
constexpr uint16_t kMoveAuto = 6;
constexpr uint16_t kMoveAuto1 = 7;
constexpr uint16_t kMoveAuto2 = 8;
constexpr uint16_t kMoveHomingForward = 10;
constexpr uint16_t kMoveHomingBackward = 11;
constexpr uint16_t kSyncOffset = 20;
constexpr uint16_t kTriggerOffset = 30;
constexpr uint16_t kStopWithRamp = 1;
constexpr uint16_t kStopWithSteps = 2;

}  // namespace drive
