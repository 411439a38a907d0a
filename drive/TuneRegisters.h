#pragma once
// Registers of the drive's feedback tuning and of the capping application program.
// Shared by the tool and the virtual drive so the two can never disagree.
#include <cstdint>

#include "drive/OperateRegisters.h"  // Motor_SPR, Max_Profile_Velocity

namespace drive {

// Feedback tuning samples: 16 registers = 8 pairs of little-endian signed 16-bit
// speeds (theoretical, then real) in 1/8 rpm, one pair per 2 ms sample; a half that
// holds kTuningNoSample was not sampled.
constexpr uint16_t kRegTuningSamples = 0x2400;
constexpr int kTuningSampleRegisters = 16;
constexpr int kTuningPairsPerBlock = 8;
constexpr int16_t kTuningNoSample = 0x7FFF;
constexpr int kTuningSamplePeriodMs = 2;

// Drive_Working_Settings (drive/Registers.h) bit 4: the position feedback loop runs.
constexpr uint16_t kWorkingFeedbackOn = 0x0010;
// The feedback firmware always runs its loop.
constexpr int kFeedbackFirmwareMajor = 34;


// Position loop gains the tuning changes (one register each).
constexpr uint16_t kRegFeedbackKp = 0x2235;
constexpr uint16_t kRegFeedbackKv = 0x2236;
constexpr uint16_t kRegFeedbackKi = 0x3002;

// The capping application program keeps everything in user variables.
constexpr uint16_t kRegCapCycleCommand = 0x0018;  // User_Long_Var[12]: 1 start, 0 stop
constexpr uint16_t kRegCapSettingsWord = 0x0022;  // User_Long_Var[17]
constexpr uint16_t kRegCapCyclePhase = 0x001E;    // User_Long_Var[15]
constexpr uint16_t kRegCapFastSpeed = 0x0006;     // User_Long_Var[3], 0.1 rpm
constexpr uint16_t kRegCapSlowSpeed = 0x0008;     // User_Long_Var[4], 0.1 rpm
constexpr uint16_t kRegCapMaxCapTurns = 0x0014;   // User_Long_Var[10], 0.1 rev
constexpr uint16_t kRegCapCurrentLimit = 0x0004;  // User_Long_Var[2], mA
constexpr uint16_t kRegCapAnalog0Out = 0x002C;    // User_Long_Var[22]
constexpr uint16_t kRegCapAnalog1Out = 0x0036;    // User_Long_Var[27]
constexpr uint16_t kRegCapDegrees = 0x0100;       // User_Float_Var[0], 0.1 degree
constexpr uint16_t kRegCapSpeedAbs = 0x0102;      // User_Float_Var[1], 0.1 rpm
constexpr uint16_t kRegCapIrms = 0x0106;          // User_Float_Var[3], mA
constexpr uint16_t kRegCapKt = 0x011C;            // User_Float_Var[14]
constexpr uint16_t kRegCapTorque = 0x011E;        // User_Float_Var[15], Nm

// Phases the capping program reports in kRegCapCyclePhase.
enum CapPhase : int32_t {
    kCapPhaseIdle = 0,
    kCapPhaseFastApproach = 1,
    kCapPhaseSlowScrewing = 2,
    kCapPhaseTorqueReached = 3,
    kCapPhaseReturn = 4,
    kCapPhaseDone = 5,
};

}  // namespace drive
