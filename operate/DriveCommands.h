#pragma once
// The main window's direct drive commands, as core operations (0 = success).
#include <cstdint>

// One motion command: the code (a movement or stop type) to 0x4101, its signed
// parameter to 0x4102-0x4103, then the trigger (1 runs a movement, 0 a stop) to 0x4105.
// Stops at the first write that fails and returns 1; later writes are not sent.
[[nodiscard]] int SendMotionCommand(uint8_t node, uint16_t code, int32_t parameter, uint16_t trigger);
// Stop the motor at once: stop type "No Ramp", stop parameter 0, trigger the stop.
// Stops at the first write that fails and returns 1.
[[nodiscard]] int StopMotor(uint8_t node);
// Resets the drive through the command register. The drive restarts at once, so the
// result says nothing about the reset itself.
[[nodiscard]] int ResetDrive(uint8_t node);
