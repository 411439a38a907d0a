#pragma once
// The CAM firmware's registers, command codes, status codes and Error_Register bits.
// Shared by the tool and the virtual drive.
#include <cstdint>

#include "drive/OperateRegisters.h"  // Motor_SPR
#include "drive/Registers.h"

namespace drive {

// The firmware whose customization number is this one runs the electronic CAM.
constexpr int kCamFirmwareCustomization = 80;

constexpr uint16_t kRegCamTable = 0x3000;        // 361 registers, one signed entry each
constexpr uint16_t kRegCamScale = 0x3200;        // 2: table scale in 1/128 degree
constexpr uint16_t kRegCamPlates = 0x3202;       // 1
constexpr uint16_t kRegCamOption = 0x3203;       // 1: command option (the tool writes 0)
constexpr uint16_t kRegCamCommand = 0x3204;      // 1: command code; writing it runs the command
constexpr uint16_t kRegCamArgument = 0x3205;     // 2: command argument in 1/128 degree
constexpr uint16_t kRegCamFlags = 0x3209;        // 1
constexpr uint16_t kRegCamEncoderPpr = 0x320A;   // 1
// Homing offset, overrun and position (1/128 degree), then the nine integer settings:
// the user long variables the CAM firmware uses as its parameters.
constexpr uint16_t kRegCamHomingOffset = 0x0000;
constexpr uint16_t kRegCamHomingOverrun = 0x0002;
constexpr uint16_t kRegCamHomingPosition = 0x0004;
constexpr uint16_t kRegCamIntegerSettings[9] = {0x0006, 0x0008, 0x000A, 0x0018, 0x001A,
                                                0x001C, 0x001E, 0x0020, 0x0022};
constexpr uint16_t kRegCamStatus = 0x003E;       // 2: CAM application status code

constexpr uint16_t kRegErrorRegister = 0x1201;

// Error_Register bits the CAM firmware keeps.
constexpr uint16_t kCamInPosition = 1u << 12;
constexpr uint16_t kCamActive = 1u << 13;
constexpr uint16_t kCamHomeOk = 1u << 14;
constexpr uint16_t kCamCommandActive = 1u << 15;

enum CamCommandCode : uint16_t {
    kCamCmdHoming = 1,
    kCamCmdStart = 5,
    kCamCmdAbsPositioning = 6,
    kCamCmdRelPositioning = 7,
    kCamCmdJogPlus = 8,
    kCamCmdJogMinus = 9,
    kCamCmdStop = 10,
};

enum CamStatusCode : int32_t {
    kCamIdle = 0,
    kCamHoming = 10,
    kCamHomingOk = 20,
    kCamHomingError = -20,
    kCamPositioning = 30,
    kCamPositioningOk = 40,
    kCamPositioningError = -40,
    kCamJog = 50,
    kCamJogOk = 60,
    kCamJogError = -60,
    kCamRunning = 70,
    kCamError = -70,
    kCamStoring = 80,
    kCamStoreOk = 90,
    kCamStoreError = -90,
    kCamReading = 100,
    kCamReadOk = 110,
    kCamReadError = -110,
};

}  // namespace drive
