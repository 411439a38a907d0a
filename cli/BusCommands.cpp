// Bus tools: find the drives on the bus, change a drive's node number, bit rate and
// working cycle, and send single raw requests.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "cli/JsonOut.h"
#include "comm/Modbus.h"
#include "config/BusScan.h"
#include "config/DeviceConfig.h"
#include "config/ProtocolTest.h"
#include "drive/Registers.h"
#include "model/Connection.h"

namespace {

// ---- scan --------------------------------------------------------------------------

std::string FirmwareTextAt(CliContext& ctx, const ScanResult& r) {
    // Reads the firmware text of a drive found by the scan. If the drive answered at a rate other
    // than the one in use, the link is switched to that step's rate for the read and then back to
    // savedIndex. The text is "?" when the read fails.
    ModbusEngine& engine = ctx.Engine();
    const int savedIndex = ctx.settings.baudIndex;
    // kScanCurrentRateStep marks a result found at the rate already in use, so only other steps
    // cost two rate changes.
    const bool switchRate = r.BaudStep != kScanCurrentRateStep;
    if (switchRate) ChangeBitRate(engine, ctx.settings, kScanBaudSteps[r.BaudStep].baudIndex);
    std::string text = "?";
    if (engine.ReadObject(uint8_t(r.NodeId), drive::kRegFirmwareText, drive::kFirmwareTextRegisters) == 0) {
        // The reply's registers are in the link's data area, two bytes each. The length is bounded
        // by twice the register count, and strnlen stops at the first zero byte so padding is not
        // shown.
        const char* p = reinterpret_cast<const char*>(engine.Link().dataArea.data());
        text = ShownDriveText(std::string_view(p, strnlen(p, 2 * drive::kFirmwareTextRegisters)));
    }
    // This runs whether or not the read succeeded, so the link always ends at the rate it started
    // with.
    if (switchRate) ChangeBitRate(engine, ctx.settings, savedIndex);
    return text;
}

// The current-rate step takes its rate from the settings; every other step takes it from
// kScanBaudSteps.
uint32_t StepBaud(const CliContext& ctx, int step) {
    return step == kScanCurrentRateStep ? ctx.settings.BaudRate() : kScanBaudSteps[step].baud;
}

// The defaults probe the whole node range at the current rate only and run to the last node.
struct ScanArgs {
    int from = kMinNodeId;
    int to = kMaxNodeId;
    bool allBauds = false;
    bool stopFirst = false;
};

void ScanArguments(CliCommand& cmd, ScanArgs& a) {
    cmd.Number("--from", a.from, kMinNodeId, kMaxNodeId, "first node to probe (default 1)");
    cmd.Number("--to", a.to, kMinNodeId, kMaxNodeId, "last node to probe (default 127)");
    cmd.Flag("--all-bauds", a.allBauds, "probe at every bit rate, not only the current one");
    cmd.Flag("--stop-first", a.stopFirst, "stop at the first drive found");
}

// Maps the arguments onto ScanOptions, runs BusScan while counting probes through its probing
// callback, and times the run with the steady clock. It then prints either one JSON document or a
// table and summary.
int Scan(CliContext& ctx, const ScanArgs& a) {
    ScanOptions options;
    options.firstNode = a.from;
    options.lastNode = a.to;
    options.currentRateOnly = !a.allBauds;
    options.stopAtFirst = a.stopFirst;
    if (!ctx.OpenLink()) return kExitDrive;

    BusScan scan(ctx.Engine(), ctx.settings);
    const auto start = std::chrono::steady_clock::now();
    int probes = 0;
    // Each callback call counts one probe; the two arguments are ignored.
    scan.probing = [&](int, int) { ++probes; };
    const bool found = scan.Run(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // When nothing is found, neither the table nor JSON is printed, and the command ends with the
    // drive exit code.
    if (!found) {
        *ctx.err << "No device found!\n";
        return kExitDrive;
    }

    // FirmwareTextAt runs once per device here, so each entry may cost a rate switch and an extra
    // read.
    if (ctx.json) {
        Json devices = Json::array();
        for (const ScanResult& r : scan.Results())
            devices.push_back({{"node", r.NodeId},
                               {"baud", StepBaud(ctx, r.BaudStep)},
                               {"system_code", ShownDriveText(std::string_view(r.SystemCode, strnlen(r.SystemCode, sizeof r.SystemCode)))},
                               {"firmware", FirmwareTextAt(ctx, r)},
                               {"configurable", r.Configurable != 0}});
        return PrintJson(ctx, {{"devices", devices}, {"probes", probes}, {"seconds", seconds}});
    }
    *ctx.out << "Node  Bit rate  System code       Firmware\n";
    for (const ScanResult& r : scan.Results()) {
        char line[160];
        // %-16.16s pads or cuts the system code to exactly 16 characters. Drives that are not
        // configurable get a trailing note, and snprintf cuts a line longer than the 160-byte
        // buffer.
        std::snprintf(line, sizeof line, "%4d  %8u  %-16.16s  %s%s\n", r.NodeId, unsigned(StepBaud(ctx, r.BaudStep)),
                      ShownDriveText(std::string_view(r.SystemCode, strnlen(r.SystemCode, sizeof r.SystemCode))).c_str(),
                      FirmwareTextAt(ctx, r).c_str(), r.Configurable ? "" : "  (not configurable)");
        *ctx.out << line;
    }
    // The summary states the rate of the first result only.
    const int step = scan.Results().front().BaudStep;
    char summary[160];
    // Plural suffixes follow the counts: 1 device and 3 probes in 0.42 s print "1 device found at
    // 19200 bit/s (3 probes, 0.4 s)".
    std::snprintf(summary, sizeof summary, "%zu device%s found at %u bit/s (%d probe%s, %.1f s)%s\n",
                  scan.Results().size(), scan.Results().size() == 1 ? "" : "s", unsigned(StepBaud(ctx, step)),
                  probes, probes == 1 ? "" : "s", seconds,
                  options.stopAtFirst ? ", stopped at the first" : "");
    *ctx.out << summary;
    return kExitOk;
}

// ---- device configuration -----------------------------------------------------------

std::string CycleItemText(int base, int value) {
    // A value within base..base+3 is shown as the matching list item; any other value is shown as
    // '#' and three hex digits. For example, base 0x20 with value 0x21 gives pos 1 and items[1],
    // while value 0x30 gives "#030".
    const auto items = WorkingCycleItems(base);
    const int pos = value - base;
    if (pos >= 0 && pos < 4) return items[std::size_t(pos)];
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%03X", unsigned(value));
    return buf;
}

// A stored bit rate by its number (57600) or as the list names it (57.6K).
std::optional<int> ParseBaudCode(const std::string& text) {
    // The code returned is the index in rates, matched either by number or by the list name in
    // kBaudCodeNames. For example, "38400" gives code 2.
    const auto rate = ParseCliNumber(text);
    static const long long rates[kBaudCodeCount] = {115200, 57600, 38400, 19200};
    for (int code = 0; code < kBaudCodeCount; ++code)
        if ((rate && *rate == rates[code]) || text == kBaudCodeNames[code]) return code;
    return std::nullopt;
}

// The cycle as the list shows it ("#021", hexadecimal) or as a number (0x21, 21H, 33).
std::optional<int> ParseCycle(const std::string& text) {
    // A leading '#' is rewritten as "0x", so "#021" parses as 0x21 = 33. Values outside 0..0xFFFF
    // are refused.
    const auto value = ParseCliNumber(!text.empty() && text[0] == '#' ? "0x" + text.substr(1) : text);
    if (!value || *value < 0 || *value > 0xFFFF) return std::nullopt;
    return int(*value);
}

// A check of a text argument by a parse function, refused with its message.
template <class Parse>
CLI::Validator Parsed(Parse parse, std::string message) {
    // An empty string accepts the text and anything else refuses it with the offending text
    // appended. Only the presence of a parse result is tested, and the text is left unchanged.
    return CLI::Validator(
        [parse, message](std::string& text) -> std::string { return parse(text) ? "" : message + ": " + text; }, "",
        "PARSED");
}

// Shared by the three set commands; a zero node or an empty text means the drive's current value
// is kept.
struct DeviceArgs {
    int node = 0;
    std::string rate;
    std::string cycle;
    bool verify = false;
};

void VerifyFlag(CliCommand& cmd, DeviceArgs& a) {
    cmd.Flag("--verify", a.verify, "reset the drive and check that it answers with the new settings");
}

void SetNodeArguments(CliCommand& cmd, DeviceArgs& a) {
    // Required positional; Number enforces the 1..127 range while parsing.
    cmd.Number("N", a.node, kMinNodeId, kMaxNodeId, "the new node number, 1..127")->required();
    VerifyFlag(cmd, a);
}

void SetBaudArguments(CliCommand& cmd, DeviceArgs& a) {
    cmd.Text("RATE", a.rate, "the new bit rate: 57600, 38400 or 19200 (or 57.6K ...)")
        ->required()
        ->check(Parsed(ParseBaudCode, "bit rate must be 57600, 38400 or 19200"));
    VerifyFlag(cmd, a);
}

void SetCycleArguments(CliCommand& cmd, DeviceArgs& a) {
    cmd.Text("CYCLE", a.cycle, "the new working cycle as listed (#021) or a number (0x21, 21H)")
        ->required()
        ->check(Parsed(ParseCycle, "working cycle as the list shows it (#021) or a number (0x21, 21H)"));
    VerifyFlag(cmd, a);
}

// One runner serves set-node, set-baud and set-cycle; which field changes depends on which
// argument the command declared. It reads the current settings, merges the change, shows old and
// new, asks, stores, and optionally resets and verifies.
int DeviceSet(CliContext& ctx, const DeviceArgs& a) {
    if (ctx.node < kMinNodeId) return ctx.UsageError("the drive must be addressed by its node 1..127 (--node)");
    // Validated while parsing; only what depends on the drive is checked below.
    const int newBaud = a.rate.empty() ? -1 : ParseBaudCode(a.rate).value_or(-1);
    const int newCycle = a.cycle.empty() ? -1 : ParseCycle(a.cycle).value_or(-1);
    // A rate that parses to kUnsupportedBaudCode is refused before the link is opened.
    if (newBaud == kUnsupportedBaudCode) return ctx.UsageError(devmsg::kBaudNotSupported);

    if (!ctx.OpenLink()) return kExitDrive;
    ModbusEngine& engine = ctx.Engine();
    const uint8_t node = uint8_t(ctx.node);
    // As in the scan window: a TQR drive's bus settings are not written.
    if (engine.ReadObject(node, drive::kRegSystemCode, drive::kSystemCodeRegisters) == 0) {
        // The extra zeroed byte terminates the copied code as a C string.
        char code[2 * drive::kSystemCodeRegisters + 1] = {};
        std::memcpy(code, engine.Link().dataArea.data(), 2 * drive::kSystemCodeRegisters);
        if (!IsConfigurableSystemCode(code)) return ctx.DriveFailure(devmsg::kNotConfigurable);
    }
    const DeviceSettings current = ReadDeviceSettings(engine, node);
    if (!current.ok()) return ctx.DriveFailure(current.failures.front());

    DeviceStoreRequest request;
    request.nodeId = current.nodeId;
    request.baudCode = current.baudCode;
    // The cycle is rebuilt from the firmware's base plus the low two bits of the current cycle.
    // For example, base 0x20 with workingCycle 0x22 gives 0x22.
    request.cycleValue = current.cycleBase + (current.workingCycle & 3);
    // a.node stays 0 for set-baud and set-cycle, so the drive's node is kept.
    if (a.node) request.nodeId = a.node;
    if (newBaud >= 0) request.baudCode = newBaud;
    if (newCycle >= 0) {
        // Only the four values base..base+3 are accepted; otherwise the usage error lists this
        // firmware's items.
        if (newCycle < current.cycleBase || newCycle > current.cycleBase + 3) {
            std::string choices;
            for (const auto& item : WorkingCycleItems(current.cycleBase)) choices += "\n  " + item;
            return ctx.UsageError("this firmware's working cycles are:" + choices);
        }
        request.cycleValue = newCycle;
    }
    auto describe = [&](int n, int code, int cycle) {
        // A baud code without a list name is shown as "code N".
        const std::string rate = code >= 0 && code < kBaudCodeCount ? kBaudCodeNames[code] : "code " + std::to_string(code);
        return "node " + std::to_string(n) + ", " + rate + ", working cycle " + CycleItemText(current.cycleBase, cycle);
    };
    *ctx.out << "Current: " << describe(current.nodeId, current.baudCode, current.workingCycle) << "\n";
    *ctx.out << "New:     " << describe(request.nodeId, request.baudCode, request.cycleValue) << "\n";
    // This is checked after printing, so the user sees the settings even when the drive's stored
    // rate cannot be written back.
    if (request.baudCode == kUnsupportedBaudCode) return ctx.DriveFailure(devmsg::kBaudNotSupported);
    // A refusal writes nothing but still ends with the drive exit code.
    if (!ctx.Confirm(devmsg::kStoreQuestion)) {
        *ctx.out << "Nothing stored.\n";
        return kExitDrive;
    }
    const std::string failure = StoreDeviceSettings(engine, node, request);
    if (!failure.empty()) return ctx.DriveFailure(failure);
    *ctx.out << devmsg::kStored << "\n";
    if (!a.verify) return kExitOk;
    // Reset and verify happen only after a successful store. A drive that then does not answer is
    // reported as a failure even though the store itself succeeded.
    const ResetVerifyResult result = ResetAndVerify(engine, ctx.settings, node, request);
    if (!result.answered) return ctx.DriveFailure(result.Message());
    *ctx.out << result.Message() << "\n";
    return kExitOk;
}

// ---- raw requests --------------------------------------------------------------------

struct RawArgs {
    // The defaults describe a two-register read; the write commands set function in their declare
    // functions.
    ProtocolFunction function = ProtocolFunction::Read;
    uint16_t index = 0;
    std::string value;
    int count = 2;
};

void RawIndex(CliCommand& cmd, RawArgs& a) {
    cmd.Number("INDEX", a.index, 0, 0xFFFF, "register index (0x4000, 4000H or decimal)")->required();
}

void RawValue(CliCommand& cmd, RawArgs& a) {
    cmd.Text("VALUE", a.value, "decimal or hex with a trailing H")
        ->required()
        ->check(Parsed(ParseProtocolValue, protomsg::kBadValue));
}

void RawCount(CliCommand& cmd, RawArgs& a) { cmd.Number("COUNT", a.count, 1, 2, "registers: 1 or 2 (default 2)"); }

void RawReadArguments(CliCommand& cmd, RawArgs& a) {
    // The alias lets "raw 3" stand for "raw 03".
    cmd.App().alias("3");
    RawIndex(cmd, a);
    RawCount(cmd, a);
}

void RawWriteOneArguments(CliCommand& cmd, RawArgs& a) {
    cmd.App().alias("6");
    // Writing one register fixes count at 1, so no COUNT argument is declared.
    a.function = ProtocolFunction::WriteOne;
    a.count = 1;
    RawIndex(cmd, a);
    RawValue(cmd, a);
}

void RawWriteManyArguments(CliCommand& cmd, RawArgs& a) {
    a.function = ProtocolFunction::WriteMany;
    RawIndex(cmd, a);
    RawValue(cmd, a);
    RawCount(cmd, a);
}

int Raw(CliContext& ctx, const RawArgs& a) {
    ProtocolRequest request;
    request.function = a.function;
    request.index = a.index;
    request.count = a.count;
    // The value was accepted by the validator while parsing; read requests carry no value.
    if (a.function != ProtocolFunction::Read) request.value = *ParseProtocolValue(a.value);
    request.node = uint8_t(ctx.node);
    if (!ctx.OpenLink()) return kExitDrive;
    const ProtocolExchange x = SendProtocolRequest(ctx.Engine(), request);
    *ctx.out << "TX:" << x.tx << "\n" << "RX:" << x.rx << "\n";
    if (!x.ok) return ctx.DriveFailure(protomsg::kNotReady);
    if (!x.value.empty()) *ctx.out << "Value: " << x.value << "\n";
    return kExitOk;
}

// Only scan is registered with TextOrJson, which gives it a --json flag.
const CliRegistrar kScan{"scan", "find the drives on the bus (system code, firmware, bit rate)", ScanArguments, Scan,
                         CliOutput::TextOrJson};
// A group word with no runner; its two-word children below become its subcommands.
const CliRegistrar kDevice{"device", "the bus settings stored in the drive at --node"};
const CliRegistrar kSetNode{"device set-node", "store a new node number in the drive at --node", SetNodeArguments,
                            DeviceSet};
const CliRegistrar kSetBaud{"device set-baud", "store a new bit rate (57600, 38400, 19200) in the drive at --node",
                            SetBaudArguments, DeviceSet};
const CliRegistrar kSetCycle{"device set-cycle", "store a new working cycle (as listed: #021) in the drive at --node",
                             SetCycleArguments, DeviceSet};
const CliRegistrar kRaw{"raw", "send one request and print the request and reply frames in hex"};
const CliRegistrar kRawRead{"raw 03", "read registers (function 3)", RawReadArguments, Raw};
const CliRegistrar kRawWriteOne{"raw 06", "write one register (function 6)", RawWriteOneArguments, Raw};
const CliRegistrar kRawWriteMany{"raw 16", "write registers (function 16)", RawWriteManyArguments, Raw};

}  // namespace
