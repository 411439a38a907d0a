#pragma once
// The main window's direct drive commands, as core operations (0 = success).
#include <cstdint>

// Stop the motor at once: stop type "No Ramp", stop parameter 0, trigger the stop.
// Stops at the first write that fails and returns 1.
int StopMotor(uint8_t node);
// Resets the drive through the command register. The drive restarts at once, so the
// result says nothing about the reset itself.
int ResetDrive(uint8_t node);
