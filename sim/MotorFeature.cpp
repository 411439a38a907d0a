// Motor_R and Motor_L. Drives whose firmware version text carries the unlock mark take
// a new value only right after the unlock value was written to the same register pair;
// the unlock write itself changes nothing, and a value without it is refused.
#include <memory>

#include "drive/ProgramRegisters.h"
#include "sim/VirtualDrive.h"

namespace sim {

void VirtualDrive::InstallMotorParameters() {
    if (settings_.firmware.find(drive::kMotorUnlockFirmwareMark) == std::string::npos) return;
    auto unlocked = std::make_shared<int>(-1);  // the register pair unlocked, or -1
    const uint16_t last = uint16_t(drive::kRegMotorL + 1);
    bank_.AddHandler({drive::kRegMotorR, last, nullptr,
                      [unlocked](uint16_t first, RegisterSpan v) {
                          // Whole pairs only: R, L, or both in one request.
                          if ((first - drive::kRegMotorR) % 2 != 0 || v.size() % 2 != 0) return exception::kIllegalValue;
                          for (std::size_t i = 0; i < v.size(); i += 2) {
                              const uint32_t value = uint32_t(v[i]) << 16 | v[i + 1];
                              const int reg = first + int(i);
                              if (value != drive::kMotorWriteUnlock && *unlocked != reg) return exception::kIllegalValue;
                          }
                          return uint8_t(0);
                      },
                      [this, unlocked](uint16_t first, RegisterSpan v) {
                          for (std::size_t i = 0; i < v.size(); i += 2) {
                              const uint32_t value = uint32_t(v[i]) << 16 | v[i + 1];
                              const int reg = first + int(i);
                              if (value == drive::kMotorWriteUnlock) {
                                  *unlocked = reg;
                              } else {
                                  bank_.Set32(uint16_t(reg), value);
                                  *unlocked = -1;
                              }
                          }
                          return uint8_t(0);
                      }});
}

}  // namespace sim
