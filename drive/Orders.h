#pragma once
// Orders: writes whose second copy does something the first did not (a movement, an
// application started again, a CAM command, a flash block programmed twice, a drive
// reset). The engine sends an order once and never repeats it; a lost or doubtful reply
// to one leaves its outcome unknown, and the tool says so instead of trying again.
//
// Every order the tool sends is in this table, and the virtual drive counts what it
// receives against the same table. An entry `byRegister` is an order on every firmware:
// the engine treats any write of it (with one of its values) as that order, whoever
// sends it. The others are orders only where a given program runs (the capping cycle
// command lives in a user variable that other firmware uses as a setting): their
// senders name them with SendOrder.
#include <cstdint>
#include <string>

#include "drive/CamRegisters.h"
#include "drive/OperateRegisters.h"
#include "drive/ProgramRegisters.h"
#include "drive/Registers.h"
#include "drive/TuneRegisters.h"

namespace drive {

// Where the drive shows whether an order was carried out: a register read after a lost
// reply, and what its bits (or its value, when mask is 0) say.
struct OrderEvidence {
    uint16_t reg = 0;          // 0: the drive keeps no trace of it
    uint8_t count = 0;
    uint32_t mask = 0;
    const char* whenSet = "";  // the sentence when (value & mask) != 0
    const char* whenClear = "";
};

struct Order {
    const char* name;    // as the messages name it: "No answer to <name>: ..."
    uint16_t reg;        // the register whose write carries the order
    uint8_t count;       // registers written
    int32_t value;       // the value that makes the write this order (or kAnyNonZero)
    bool byRegister;     // every write of reg with value is this order, on every firmware
    OrderEvidence evidence = {};
};

constexpr int32_t kAnyNonZero = -1;

// Where the drive shows it.
inline constexpr OrderEvidence kMotorRunningEvidence{kRegDriveRegister, 1, kDrvMotorRunning, "The drive reports the motor running.",
                                                     "The drive reports the motor stopped."};
inline constexpr OrderEvidence kApplicationEvidence{kRegStatus, 2, kStatusApplicationRunning, "The drive reports its application running.",
                                                    "The drive reports its application not running."};
inline constexpr OrderEvidence kCamStatusEvidence{kRegCamStatus, 2, 0, "The drive reports CAM status %d.", ""};
inline constexpr OrderEvidence kCapPhaseEvidence{kRegCapCyclePhase, 2, 0, "The drive reports capping cycle phase %d.", ""};

// Stops are not orders: a second stop finds the axis stopping or stopped, and a stop
// that gets through matters more than one that goes out once. They keep their retries:
// 0x4105 = 0, Abort Application (0x4002 = 0), the CAM stop (0x3204 = 10) and the
// capping cycle stop (0x0018 = 0).
inline constexpr Order kOrders[] = {
    {"the movement", kRegMotionTrigger, 1, 1, true, kMotorRunningEvidence},
    {"Begin Application", kRegApplicationExecution, 1, 1, true, kApplicationEvidence},
    {"the CAM homing", kRegCamCommand, 1, 1, true, kCamStatusEvidence},
    {"Start CAM", kRegCamCommand, 1, 5, true, kCamStatusEvidence},
    {"the CAM absolute positioning", kRegCamCommand, 1, 6, true, kCamStatusEvidence},
    {"the CAM relative positioning", kRegCamCommand, 1, 7, true, kCamStatusEvidence},
    {"Jog +", kRegCamCommand, 1, 8, true, kCamStatusEvidence},
    {"Jog -", kRegCamCommand, 1, 9, true, kCamStatusEvidence},
    {"the flash erase", kRegFlashControl, 1, 0x101, true},
    {"the flash block", kRegFlashControl, 1, 0x102, true},
    {"the final flash order", kRegFlashControl, 1, 0x100, true},
    {"the drive reset", kRegCommand, 1, kCmdResetDrive, true},
    {"the program master command", kRegProgramMaster, 1, kAnyNonZero, true},
    {"the capping cycle start", kRegCapCycleCommand, 2, 1, false, kCapPhaseEvidence},
};

constexpr bool OrderValueMatches(const Order& o, uint32_t value) {
    return o.value == kAnyNonZero ? value != 0 : uint32_t(o.value) == value;
}

// The table's order that a write of `value` to `reg` is on every firmware, or nullptr.
inline const Order* OrderByRegister(uint16_t reg, uint32_t value) {
    for (const Order& o : kOrders)
        if (o.byRegister && o.reg == reg && OrderValueMatches(o, value)) return &o;
    return nullptr;
}

// The table's entry for `reg` and `value`, program-dependent ones included, or nullptr.
inline const Order* FindOrder(uint16_t reg, uint32_t value) {
    for (const Order& o : kOrders)
        if (o.reg == reg && OrderValueMatches(o, value)) return &o;
    return nullptr;
}

// The order of the capping program's cycle start.
inline const Order& CapCycleStartOrder() { return *FindOrder(kRegCapCycleCommand, 1); }

// What the tool says when an order's reply is lost or doubtful.
inline std::string OutcomeUnknownText(const char* orderName) {
    return std::string("No answer to ") + orderName +
           ": the drive may have carried it out. Check the drive before you repeat it.";
}

}  // namespace drive
