// Operating a running drive: motion and stop, the stored application, status and
// alarms, the error history, the I/O. The same core operations as the windows.
#include <climits>
#include <cstdio>

#include "cli/Cli.h"
#include "cli/JsonOut.h"
#include "comm/Modbus.h"
#include "model/Connection.h"
#include "operate/DirectCommands.h"
#include "operate/DriveHealth.h"
#include "operate/DriveIO.h"
#include "operate/ErrorHistory.h"

namespace {

// Zero-padded uppercase hex followed by 'H': Hex(0x1A2B, 8) gives "00001A2BH".
std::string Hex(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*XH", digits, value);
    return buf;
}

struct MotionArgs {
    std::string code;
    int32_t parameter = 0;
};

void MoveArguments(CliCommand& cmd, MotionArgs& a) {
    cmd.Text("CODE", a.code, "movement code (0-8, 10, 11, 20-26, 30-36) or its name (\"Free Forward\")")->required();
    cmd.Number("PARAM", a.parameter, INT32_MIN, INT32_MAX, "signed steps or target position (default 0)");
}

void StopArguments(CliCommand& cmd, MotionArgs& a) {
    // The default is stored before CODE is declared and CODE is not required, so an omitted CODE
    // keeps the default stop row's name.
    a.code = kStopTypes[kDefaultStopRow].item;
    cmd.Text("CODE", a.code, "stop code (0-2, 20-22, 30-32) or its name (default \"With Ramp\")");
    cmd.Number("PARAM", a.parameter, INT32_MIN, INT32_MAX, "stop steps (default 0)");
}

// Everything is checked before the link opens.
int Motion(CliContext& ctx, const MotionArgs& a, bool move) {
    // Move and stop use separate code tables, and the same text can resolve differently in each.
    const MotionType* table = move ? kMovementTypes : kStopTypes;
    const int count = move ? kMovementTypeCount : kStopTypeCount;
    const int row = FindMotionRow(table, count, a.code);
    if (row < 0) {
        std::string known;
        // The usage error lists every valid choice as "code name" pairs, separated by commas.
        for (int r = 0; r < count; ++r) known += (r ? ", " : "") + std::to_string(table[r].code) + " " + table[r].item;
        return ctx.UsageError(std::string(move ? "unknown movement type: " : "unknown stop type: ") + a.code + " (" +
                              known + ")");
    }
    if (!ctx.OpenLink()) return kExitDrive;
    // PARAM is passed unchanged, and only the table's numeric code reaches the drive.
    const int rc = move ? MoveMotor(uint8_t(ctx.node), table[row].code, a.parameter)
                        : StopMotion(uint8_t(ctx.node), table[row].code, a.parameter);
    if (rc != 0) return ctx.DriveFailure("Unable send command!");
    *ctx.out << table[row].item << " (" << table[row].code << "), parameter " << a.parameter << "\n";
    return kExitOk;
}

int Move(CliContext& ctx, const MotionArgs& a) { return Motion(ctx, a, true); }
int Stop(CliContext& ctx, const MotionArgs& a) { return Motion(ctx, a, false); }

int Application(CliContext& ctx, bool run) {
    if (!ctx.OpenLink()) return kExitDrive;
    // One call both sets and resets execution, with `run` choosing which.
    if (SetApplicationExecution(uint8_t(ctx.node), run) != 0)
        return ctx.DriveFailure(run ? "Unable to set application execution!" : "Unable to reset application execution!");
    return kExitOk;
}

int AppBegin(CliContext& ctx) { return Application(ctx, true); }
int AppAbort(CliContext& ctx) { return Application(ctx, false); }

int Status(CliContext& ctx) {
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("status needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    // Set to 1 before each poll, so the availability tested below reflects this poll rather than
    // an earlier one.
    DriveRegisterAvailable = 1;
    if (PollDriveStatus(uint8_t(ctx.node)) != 0) return ctx.DriveFailure("Connection with the drive lost!");
    if (ctx.json) {
        Json doc;
        doc["status_word"] = DriveStatus;
        doc["status_bits"] = SetStatusBitNames(DriveStatus);
        // When the register is not available, JSON gives null for it and an empty bit-name list.
        doc["drive_register"] = DriveRegisterAvailable ? Json(DriveRegisterValue) : Json(nullptr);
        doc["drive_register_bits"] =
            DriveRegisterAvailable ? SetDriveRegisterBitNames(DriveRegisterValue) : std::vector<std::string>{};
        return PrintJson(ctx, doc);
    }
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

int AlarmReset(CliContext& ctx) {
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("alarm-reset needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    if (ResetAlarms(uint8_t(ctx.node)) != 0) return ctx.DriveFailure("Unable to reset alarms!");
    return kExitOk;
}

struct ErrorsArgs {
    bool relative = false;
};

void ErrorsArguments(CliCommand& cmd, ErrorsArgs& a) {
    cmd.Flag("--relative", a.relative, "times as how long ago, not as working time");
}

// Newest first as the text; times in seconds of working time, "ago" as --relative
// counts it (a signed 32-bit difference).
Json ErrorHistoryJson(const ErrorHistory& history) {
    Json doc;
    doc["working_time"] = history.now;
    doc["errors"] = Json::array();
    // Walks the buffer from its last entry down to its first. Entries with code 0 are treated as
    // empty and skipped.
    for (int e = drive::kErrorBufferEntries - 1; e >= 0; --e) {
        const ErrorEntry& entry = history.buffer[std::size_t(e)];
        if (entry.code == 0) continue;
        std::string name = ErrorNameText(entry.code);
        // Trailing spaces are trimmed. A name made only of spaces becomes empty, because npos + 1
        // wraps to 0.
        name.erase(name.find_last_not_of(' ') + 1);
        doc["errors"].push_back({{"code", entry.code},
                                 {"name", name},
                                 {"time", entry.time},
                                 {"ago", -int64_t(int32_t(entry.time - uint32_t(history.now)))}});
    }
    return doc;
}

int Errors(CliContext& ctx, const ErrorsArgs& a) {
    // --relative only changes the text lines. JSON always carries both the time and the "ago"
    // value.
    const bool relative = a.relative;
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("errors needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    ErrorHistory history;
    if (ReadErrorHistory(uint8_t(ctx.node), history) != 0) return ctx.DriveFailure("Unable to read buffer errors!");
    if (ctx.json) return PrintJson(ctx, ErrorHistoryJson(history));
    *ctx.out << "Current: " << WorkingTimeText(history.now) << "\n";
    for (const auto& line : ErrorHistoryLines(history, relative)) *ctx.out << line << "\n";
    return kExitOk;
}

int ErrorsClear(CliContext& ctx) {
    // Confirmation comes before the link opens, so declining never touches the drive and exits
    // kExitDrive.
    if (!ctx.Confirm("Clear the drive's error history?")) {
        *ctx.err << "Not confirmed: nothing was written.\n";
        return kExitDrive;
    }
    if (!ctx.OpenLink()) return kExitDrive;
    if (ClearErrorBuffer(uint8_t(ctx.node)) != 0) return ctx.DriveFailure("Unable to clear buffer errors!");
    return kExitOk;
}

int IOShow(CliContext& ctx) {
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("io needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    // The filter constant exists on drives that answer it, as the connection finds out.
    const bool filter = ReadObject(node, drive::kRegAnalogFilter, 1) == 0;
    DriveIOState s;
    if (ReadDriveIO(node, filter, s) != 0) return ctx.DriveFailure("Connection with the drive lost!");
    const auto simulation = ReadInputSimulation(node);
    uint16_t bank1 = 0, bank2 = 0;  // by switch number
    // Each set bit of `dipSwitches` is mapped to its bank and switch number, and switch n lands on
    // bit n-1. A bit mapped to bank 2 switch 3 sets 4 in `bank2`.
    for (int bit = 0; bit < kDipSwitchBits; ++bit) {
        if (!(s.dipSwitches >> bit & 1u)) continue;
        const DipSwitch sw = DipSwitchOfBit(bit);
        (sw.bank == 1 ? bank1 : bank2) |= uint16_t(1u << (sw.number - 1));
    }
    if (ctx.json) {
        Json doc;
        doc["inputs"] = s.inputs;
        doc["outputs"] = s.outputs;
        // Null when the simulation state could not be read. The text output shows "unknown" in
        // that case.
        doc["input_simulation"] = simulation ? Json(*simulation) : Json(nullptr);
        doc["dip1"] = bank1;  // bit 0 = switch 1
        doc["dip2"] = bank2;
        doc["analog_off"] = s.analogOff;
        // No voltages are reported while the analog inputs are off.
        doc["analog_in_mv"] = s.analogOff ? Json(nullptr) : Json::array({s.analogIn0, s.analogIn1});
        doc["k_filter"] = s.analogFilter ? Json(*s.analogFilter) : Json(nullptr);
        return PrintJson(ctx, doc);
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

struct SetOutputArgs {
    int output = 0;
    std::string state;
};

void SetOutputArguments(CliCommand& cmd, SetOutputArgs& a) {
    cmd.Number("N", a.output, 0, 7, "output number")->required();
    cmd.Choice("STATE", a.state, {"on", "off"}, "on or off")->required();
}

int IOSetOutput(CliContext& ctx, const SetOutputArgs& a) {
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("set-output reads the outputs first: it needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    // SetIOBit reads the output register first, so a read failure means nothing was written. A
    // write failure falls through to the final return.
    switch (SetIOBit(uint8_t(ctx.node), drive::kRegDigitalOutputs, a.output, a.state == "on")) {
        case ToggleResult::Done: return kExitOk;
        case ToggleResult::ReadFailed: return ctx.DriveFailure("Unable to read data! Nothing was written.");
        case ToggleResult::WriteFailed: break;
    }
    return ctx.DriveFailure("Unable to write data!");
}

struct SimulateArgs {
    std::string state;
};

void SimulateArguments(CliCommand& cmd, SimulateArgs& a) {
    cmd.Choice("STATE", a.state, {"on", "off"}, "on or off")->required();
}

int IOSimulate(CliContext& ctx, const SimulateArgs& a) {
    if (!ctx.OpenLink()) return kExitDrive;
    // "on" and "off" are the only choices the argument accepts, and they map to true and false.
    if (SetInputSimulation(uint8_t(ctx.node), a.state == "on") != 0) return ctx.DriveFailure("Unable to write data!");
    return kExitOk;
}

const CliRegistrar kMove{"move", "run a movement: CODE a movement code or name, PARAM the signed steps or target",
                         MoveArguments, Move};
const CliRegistrar kStop{"stop", "stop the motor (default \"With Ramp\")", StopArguments, Stop};
const CliRegistrar kApp{"app", "the drive's stored application"};
const CliRegistrar kAppBegin{"app begin", "begin the drive's stored application", AppBegin};
const CliRegistrar kAppAbort{"app abort", "abort the drive's application", AppAbort};
const CliRegistrar kStatus{"status", "status word and Drive_Register with the name of every set bit", Status,
                           CliOutput::TextOrJson};
const CliRegistrar kAlarmReset{"alarm-reset", "reset the drive's alarms (Master_Register bit 2 pulse)", AlarmReset};
const CliRegistrar kErrors{"errors", "the drive's error history, newest first", ErrorsArguments, Errors,
                           CliOutput::TextOrJson};
const CliRegistrar kErrorsClear{"errors clear", "empty the drive's error history (asks first; --yes in scripts)",
                                ErrorsClear};
const CliRegistrar kIO{"io", "digital inputs and outputs, DIP switches, analog inputs", IOShow,
                       CliOutput::TextOrJson};
const CliRegistrar kIOSet{"io set-output", "switch output N (0-7); the outputs are read first", SetOutputArguments,
                          IOSetOutput};
const CliRegistrar kIOSimulate{"io simulate", "switch the drive's input simulation", SimulateArguments, IOSimulate};

}  // namespace
