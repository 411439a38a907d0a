// Operating a running drive: motion and stop, the stored application, status and
// alarms, the error history, the I/O. The same core operations as the windows.
#include <cstdio>
#include <iostream>

#include "cli/Cli.h"
#include "comm/Modbus.h"
#include "model/Connection.h"
#include "operate/DirectCommands.h"
#include "operate/DriveHealth.h"
#include "operate/DriveIO.h"
#include "operate/ErrorHistory.h"

namespace {

bool Confirm(CliContext& ctx, const std::string& question) {
    if (ctx.yes) return true;
    *ctx.out << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

std::string Hex(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*XH", digits, value);
    return buf;
}

// CODE [PARAM] of the movement or stop table; everything is checked before the link opens.
int Motion(CliContext& ctx, const std::vector<std::string>& args, bool move) {
    const MotionType* table = move ? kMovementTypes : kStopTypes;
    const int count = move ? kMovementTypeCount : kStopTypeCount;
    const char* usage = move ? "usage: move CODE [PARAM]" : "usage: stop [CODE [PARAM]]";
    if (args.size() > 2 || (move && args.empty())) return ctx.UsageError(usage);
    const int row = args.empty() ? kDefaultStopRow : FindMotionRow(table, count, args[0]);
    if (row < 0) {
        std::string known;
        for (int r = 0; r < count; ++r) known += (r ? ", " : "") + std::to_string(table[r].code) + " " + table[r].item;
        return ctx.UsageError(std::string(move ? "unknown movement type: " : "unknown stop type: ") + args[0] +
                              " (" + known + ")");
    }
    long long parameter = 0;
    if (args.size() == 2) {
        const auto v = ParseWholeNumber(args[1]);
        if (!v || *v < INT32_MIN || *v > INT32_MAX)
            return ctx.UsageError("PARAM must be a whole number of -2147483648..2147483647: " + args[1]);
        parameter = *v;
    }
    if (!ctx.OpenLink()) return kExitDrive;
    const int rc = move ? MoveMotor(uint8_t(ctx.node), table[row].code, int32_t(parameter))
                        : StopMotion(uint8_t(ctx.node), table[row].code, int32_t(parameter));
    if (rc != 0) return ctx.DriveFailure("Unable send command!");
    *ctx.out << table[row].item << " (" << table[row].code << "), parameter " << parameter << "\n";
    return kExitOk;
}

int Move(CliContext& ctx, const std::vector<std::string>& args) { return Motion(ctx, args, true); }
int Stop(CliContext& ctx, const std::vector<std::string>& args) { return Motion(ctx, args, false); }

int Application(CliContext& ctx, const std::vector<std::string>& args, bool run) {
    if (!args.empty()) return ctx.UsageError(run ? "usage: app begin" : "usage: app abort");
    if (!ctx.OpenLink()) return kExitDrive;
    if (SetApplicationExecution(uint8_t(ctx.node), run) != 0)
        return ctx.DriveFailure(run ? "Unable to set application execution!" : "Unable to reset application execution!");
    return kExitOk;
}

int AppBegin(CliContext& ctx, const std::vector<std::string>& args) { return Application(ctx, args, true); }
int AppAbort(CliContext& ctx, const std::vector<std::string>& args) { return Application(ctx, args, false); }

bool NeedsReadingNode(CliContext& ctx) { return ctx.node >= 1; }

int Status(CliContext& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) return ctx.UsageError("usage: status");
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("status needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    DriveRegisterAvailable = 1;
    if (PollDriveStatus(uint8_t(ctx.node)) != 0) return ctx.DriveFailure("Connection with the drive lost!");
    *ctx.out << "Status word: " << Hex(DriveStatus, 8) << "\n";
    for (const auto& name : SetStatusBitNames(DriveStatus)) *ctx.out << "  " << name << "\n";
    if (!DriveRegisterAvailable) {
        *ctx.out << "Drive_Register: not available\n";
        return kExitOk;
    }
    *ctx.out << "Drive_Register: " << Hex(DriveRegisterValue, 4) << "\n";
    for (const auto& name : SetDriveRegisterBitNames(DriveRegisterValue)) *ctx.out << "  " << name << "\n";
    return kExitOk;
}

int AlarmReset(CliContext& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) return ctx.UsageError("usage: alarm-reset");
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("alarm-reset needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    if (ResetAlarms(uint8_t(ctx.node)) != 0) return ctx.DriveFailure("Unable to reset alarms!");
    return kExitOk;
}

int Errors(CliContext& ctx, const std::vector<std::string>& args) {
    const bool relative = args.size() == 1 && args[0] == "--relative";
    if (args.size() > 1 || (args.size() == 1 && !relative)) return ctx.UsageError("usage: errors [--relative]");
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("errors needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    ErrorHistory history;
    if (ReadErrorHistory(uint8_t(ctx.node), history) != 0) return ctx.DriveFailure("Unable to read buffer errors!");
    *ctx.out << "Current: " << WorkingTimeText(history.now) << "\n";
    for (const auto& line : ErrorHistoryLines(history, relative)) *ctx.out << line << "\n";
    return kExitOk;
}

int ErrorsClear(CliContext& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) return ctx.UsageError("usage: errors clear");
    if (!Confirm(ctx, "Clear the drive's error history?")) {
        *ctx.err << "Not confirmed: nothing was written.\n";
        return kExitDrive;
    }
    if (!ctx.OpenLink()) return kExitDrive;
    if (ClearErrorBuffer(uint8_t(ctx.node)) != 0) return ctx.DriveFailure("Unable to clear buffer errors!");
    return kExitOk;
}

std::optional<bool> OnOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

int IOShow(CliContext& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) return ctx.UsageError("usage: io | io set-output N on|off | io simulate on|off");
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("io needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    // The filter constant exists on drives that answer it, as the connection finds out.
    const bool filter = ReadObject(node, drive::kRegAnalogFilter, 1) == 0;
    DriveIOState s;
    if (ReadDriveIO(node, filter, s) != 0) return ctx.DriveFailure("Connection with the drive lost!");
    const auto simulation = ReadInputSimulation(node);
    uint16_t bank1 = 0, bank2 = 0;  // by switch number
    for (int bit = 0; bit < kDipSwitchBits; ++bit) {
        if (!(s.dipSwitches >> bit & 1u)) continue;
        const DipSwitch sw = DipSwitchOfBit(bit);
        (sw.bank == 1 ? bank1 : bank2) |= uint16_t(1u << (sw.number - 1));
    }
    *ctx.out << "Inputs:  " << BitsText(s.inputs, 8, 0) << "\n"
             << "Outputs: " << BitsText(s.outputs, 8, 0) << "\n"
             << "Input simulation: " << (simulation ? (*simulation ? "on" : "off") : "unknown") << "\n"
             << "DIP1: " << BitsText(bank1, 8, 1) << "\n"
             << "DIP2: " << BitsText(bank2, 4, 1) << "\n";
    if (s.analogOff) {
        *ctx.out << "Analog inputs: off (K_Filter 0)\n";
    } else {
        *ctx.out << "Analog in 0: " << s.analogIn0 << " mV\n"
                 << "Analog in 1: " << s.analogIn1 << " mV\n";
    }
    if (s.analogFilter) *ctx.out << "K_Filter: " << *s.analogFilter << "\n";
    return kExitOk;
}

int IOSetOutput(CliContext& ctx, const std::vector<std::string>& args) {
    const char* usage = "usage: io set-output N on|off (N 0..7)";
    if (args.size() != 2) return ctx.UsageError(usage);
    const auto n = ParseWholeNumber(args[0]);
    const auto on = OnOff(args[1]);
    if (!n || *n < 0 || *n > 7 || !on) return ctx.UsageError(usage);
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("set-output reads the outputs first: it needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    switch (SetIOBit(uint8_t(ctx.node), drive::kRegDigitalOutputs, int(*n), *on)) {
        case ToggleResult::Done: return kExitOk;
        case ToggleResult::ReadFailed: return ctx.DriveFailure("Unable to read data! Nothing was written.");
        case ToggleResult::WriteFailed: break;
    }
    return ctx.DriveFailure("Unable to write data!");
}

int IOSimulate(CliContext& ctx, const std::vector<std::string>& args) {
    const auto on = args.size() == 1 ? OnOff(args[0]) : std::nullopt;
    if (!on) return ctx.UsageError("usage: io simulate on|off");
    if (!ctx.OpenLink()) return kExitDrive;
    if (SetInputSimulation(uint8_t(ctx.node), *on) != 0) return ctx.DriveFailure("Unable to write data!");
    return kExitOk;
}

const CliRegistrar kMove{{"move", "CODE [PARAM]",
                          "run a movement: CODE a movement code (0-8, 10, 11, 20-26, 30-36) or its name, PARAM the "
                          "signed steps or target (default 0)",
                          Move}};
const CliRegistrar kStop{{"stop", "[CODE [PARAM]]", "stop the motor: CODE a stop code or name (default \"With Ramp\")",
                          Stop}};
const CliRegistrar kAppBegin{{"app begin", "", "begin the drive's stored application", AppBegin}};
const CliRegistrar kAppAbort{{"app abort", "", "abort the drive's application", AppAbort}};
const CliRegistrar kStatus{{"status", "", "status word and Drive_Register with the name of every set bit", Status}};
const CliRegistrar kAlarmReset{{"alarm-reset", "", "reset the drive's alarms (Master_Register bit 2 pulse)", AlarmReset}};
const CliRegistrar kErrors{{"errors", "[--relative]", "the drive's error history, newest first", Errors}};
const CliRegistrar kErrorsClear{{"errors clear", "", "empty the drive's error history (asks first; --yes in scripts)",
                                 ErrorsClear}};
const CliRegistrar kIO{{"io", "", "digital inputs and outputs, DIP switches, analog inputs", IOShow}};
const CliRegistrar kIOSet{{"io set-output", "N on|off", "switch output N (0-7); the outputs are read first", IOSetOutput}};
const CliRegistrar kIOSimulate{{"io simulate", "on|off", "switch the drive's input simulation", IOSimulate}};

}  // namespace
