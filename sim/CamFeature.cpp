// The electronic CAM firmware (customization 80): the 361-entry table, its scale and
// settings, the command registers, and a CAM application that follows its commands
// with the status codes and Error_Register bits the real one shows.
#include <cmath>

#include "drive/CamRegisters.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

// The CAM firmware's parameters at its factory defaults: homing offset, overrun and
// position in 1/128 degree, then the nine integer settings.
constexpr int32_t kCamFactoryDistances[3] = {0, 3600 * 128, 0};
constexpr int32_t kCamFactoryIntegers[9] = {500, 500, 150, 500, 500, 300, 50, 50, 60};
constexpr uint16_t kCamFactoryFlags = 0x0005;
constexpr uint16_t kCamFactoryPlates = 8;
constexpr uint16_t kCamFactoryPpr = 1600;

constexpr uint16_t kCamBits = drive::kCamInPosition | drive::kCamActive | drive::kCamHomeOk | drive::kCamCommandActive;

// Jog speed in the live demo, degrees per second, and the running CAM's master speed.
constexpr double kJogDegreesPerSecond = 90.0;
constexpr double kMasterDegreesPerSecond = 36.0;

}  // namespace

void VirtualDrive::InstallCam() {
    if (ParseFirmwareText(settings_.firmware).number != drive::kCamFirmwareCustomization) return;
    bank_.Hold(drive::kRegCamTable, 361);
    for (uint16_t r = 0; r < 361; ++r) storedSet_.push_back(uint16_t(drive::kRegCamTable + r));
    bank_.Hold(drive::kRegCamScale, 2);
    bank_.Hold(drive::kRegCamPlates, 1, kCamFactoryPlates);
    bank_.Hold(drive::kRegCamFlags, 1, kCamFactoryFlags);
    bank_.Hold(drive::kRegCamEncoderPpr, 1, kCamFactoryPpr);
    for (uint16_t r : {drive::kRegCamScale, uint16_t(drive::kRegCamScale + 1), drive::kRegCamPlates,
                       drive::kRegCamFlags, drive::kRegCamEncoderPpr})
        storedSet_.push_back(r);
    const uint16_t distances[3] = {drive::kRegCamHomingOffset, drive::kRegCamHomingOverrun,
                                   drive::kRegCamHomingPosition};
    for (int i = 0; i < 3; ++i) bank_.Set32(distances[i], uint32_t(kCamFactoryDistances[i]));
    for (int i = 0; i < 9; ++i) bank_.Set32(drive::kRegCamIntegerSettings[i], uint32_t(kCamFactoryIntegers[i]));

    bank_.Hold(drive::kRegCamOption, 1);
    bank_.Hold(drive::kRegCamArgument, 2);
    bank_.Hold(drive::kRegCamCommand, 1);
    bank_.Set32(drive::kRegCamStatus, uint32_t(drive::kCamIdle));
    bank_.AddHandler({drive::kRegCamCommand, drive::kRegCamCommand, nullptr,
                      [](uint16_t, RegisterSpan values) {
                          switch (values[0]) {
                          case drive::kCamCmdHoming: case drive::kCamCmdStart: case drive::kCamCmdAbsPositioning:
                          case drive::kCamCmdRelPositioning: case drive::kCamCmdJogPlus: case drive::kCamCmdJogMinus:
                          case drive::kCamCmdStop: return uint8_t(0);
                          default: return exception::kIllegalValue;
                          }
                      },
                      [this](uint16_t, RegisterSpan values) { return RunCamCommand(values[0]); }});
}

// The commands act at once: the virtual drive has no motor to wait for, except in the
// live demo, where a jog and a running CAM move the position (MoveCam).
uint8_t VirtualDrive::RunCamCommand(uint16_t code) {
    bank_.Set(drive::kRegCamCommand, code);
    const uint16_t spr = bank_.Get(drive::kRegMotorSpr);
    auto stepsOf = [spr](double degrees) { return int32_t(std::lround(degrees / 360.0 * spr)); };
    const int32_t argument = int32_t(bank_.Get32(drive::kRegCamArgument));
    uint16_t bits = bank_.Get(drive::kRegErrorRegister);
    const bool homed = bits & drive::kCamHomeOk;
    const bool running = bits & drive::kCamActive;
    int32_t status = int32_t(bank_.Get32(drive::kRegCamStatus));
    int32_t position = int32_t(std::lround(axis_.position));
    bits &= uint16_t(~kCamBits) | (bits & drive::kCamHomeOk);

    switch (code) {
    case drive::kCamCmdHoming:
        if (running) {
            status = drive::kCamHomingError;
            bits |= drive::kCamActive | drive::kCamCommandActive;
            break;
        }
        position = stepsOf(int32_t(bank_.Get32(drive::kRegCamHomingPosition)) / 128.0);
        status = drive::kCamHomingOk;
        bits |= drive::kCamHomeOk | drive::kCamInPosition;
        break;
    case drive::kCamCmdStart:
        if (!homed) {
            status = drive::kCamError;
            break;
        }
        status = drive::kCamRunning;
        bits |= drive::kCamActive | drive::kCamCommandActive;
        break;
    case drive::kCamCmdAbsPositioning:
    case drive::kCamCmdRelPositioning:
        if (running) {
            status = drive::kCamPositioningError;
            bits |= drive::kCamActive | drive::kCamCommandActive;
            break;
        }
        position = (code == drive::kCamCmdAbsPositioning ? 0 : position) + stepsOf(argument / 128.0);
        status = drive::kCamPositioningOk;
        bits |= drive::kCamInPosition;
        break;
    case drive::kCamCmdJogPlus:
    case drive::kCamCmdJogMinus:
        if (running) {
            status = drive::kCamJogError;
            bits |= drive::kCamActive | drive::kCamCommandActive;
            break;
        }
        status = drive::kCamJog;
        bits |= drive::kCamCommandActive;
        break;
    case drive::kCamCmdStop:
        status = status == drive::kCamJog ? drive::kCamJogOk : drive::kCamIdle;
        bits |= drive::kCamInPosition;
        break;
    }
    bank_.Set(drive::kRegErrorRegister, bits);
    bank_.Set32(drive::kRegCamStatus, uint32_t(status));
    axis_.position = double(position);  // the axis keeps Position_Actual_Value
    return 0;
}

// Live demo: a jog turns the motor; a running CAM follows its table while the master
// turns at a steady speed.
void VirtualDrive::MoveCam(int64_t elapsedMs) {
    if (!bank_.Holds(drive::kRegCamCommand) || elapsedMs <= 0) return;
    const int32_t status = int32_t(bank_.Get32(drive::kRegCamStatus));
    const double spr = bank_.Get(drive::kRegMotorSpr);
    const double seconds = double(elapsedMs) / 1000.0;
    int32_t position = int32_t(std::lround(axis_.position));
    if (status == drive::kCamJog) {
        const double sign = bank_.Get(drive::kRegCamCommand) == drive::kCamCmdJogMinus ? -1 : 1;
        position += int32_t(std::lround(sign * kJogDegreesPerSecond * seconds / 360.0 * spr));
    } else if (status == drive::kCamRunning) {
        camMasterDegrees_ = std::fmod(camMasterDegrees_ + kMasterDegreesPerSecond * seconds, 360.0);
        const double master = camMasterDegrees_;
        const double scale = int32_t(bank_.Get32(drive::kRegCamScale)) / 128.0;
        const int16_t raw = int16_t(bank_.Get(uint16_t(drive::kRegCamTable + int(master))));
        position = int32_t(std::lround(raw / 16384.0 * scale / 360.0 * spr));
    } else {
        return;
    }
    axis_.position = double(position);  // the axis keeps Position_Actual_Value
}

}  // namespace sim
