/*
 * Sends the main window's stop and reset commands as object writes to one drive node.
 */
#include "app/DriveCommands.h"

#include "comm/DriveProtocol.h"
#include "comm/Modbus.h"

int StopMotor(uint8_t node) {
    const uint32_t code = drive::kStopNoRamp;
    const uint32_t parameter = 0;
    const uint32_t trigger = drive::kTriggerStop;
    // Code and parameter are written before the trigger, so the stop acts on the new values.
    if (WriteObject(node, drive::kRegMotionCode, 1, &code) != 0) return 1;
    if (WriteObject(node, drive::kRegMotionParameter, 2, &parameter) != 0) return 1;
    if (WriteObject(node, drive::kRegMotionTrigger, 1, &trigger) != 0) return 1;
    return 0;
}

int ResetDrive(uint8_t node) {
    const uint32_t reset = drive::kCmdResetDrive;
    return WriteObject(node, drive::kRegCommand, 1, &reset);
}
