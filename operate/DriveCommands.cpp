/*
 * Sends motion commands as three register writes, code, 32-bit parameter and trigger, and wraps
 * stop-without-ramp and drive reset.
 */
#include "operate/DriveCommands.h"

#include "comm/Modbus.h"
#include "drive/Registers.h"

int SendMotionCommand(uint8_t node, uint16_t code, int32_t parameter, uint16_t trigger) {
    const uint32_t codeValue = code;
    const uint32_t parameterValue = uint32_t(parameter);
    const uint32_t triggerValue = trigger;
    // The writes stop at the first failure, so the trigger is written only after the code and
    // parameter both were.
    if (WriteObject(node, drive::kRegMotionCode, 1, &codeValue) != 0) return 1;
    if (WriteObject(node, drive::kRegMotionParameter, 2, &parameterValue) != 0) return 1;
    if (WriteObject(node, drive::kRegMotionTrigger, 1, &triggerValue) != 0) return 1;
    return 0;
}

int StopMotor(uint8_t node) { return SendMotionCommand(node, drive::kStopNoRamp, 0, drive::kTriggerStop); }

int ResetDrive(uint8_t node) {
    const uint32_t reset = drive::kCmdResetDrive;
    // WriteObject's result code is returned unchanged.
    return WriteObject(node, drive::kRegCommand, 1, &reset);
}
