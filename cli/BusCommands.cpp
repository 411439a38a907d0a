// Bus tools: find the drives on the bus, change a drive's node number, bit rate and
// working cycle, and send single raw requests.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "comm/DriveProtocol.h"
#include "comm/Modbus.h"
#include "config/BusScan.h"
#include "config/DeviceConfig.h"
#include "config/ProtocolTest.h"

namespace {

// ---- scan --------------------------------------------------------------------------

std::string FirmwareTextAt(CliContext& ctx, const ScanResult& r) {
    ModbusEngine& engine = ctx.Engine();
    const int savedIndex = ctx.settings.baudIndex;
    const bool switchRate = r.BaudStep != kScanCurrentRateStep;
    if (switchRate) ChangeBitRate(engine, ctx.settings, kScanBaudSteps[r.BaudStep].baudIndex);
    std::string text = "?";
    if (engine.ReadObject(uint8_t(r.NodeId), drive::kRegFirmwareText, drive::kFirmwareTextRegisters) == 0) {
        const char* p = reinterpret_cast<const char*>(engine.Link().dataArea.data());
        text.assign(p, strnlen(p, 2 * drive::kFirmwareTextRegisters));
    }
    if (switchRate) ChangeBitRate(engine, ctx.settings, savedIndex);
    return text;
}

uint32_t StepBaud(const CliContext& ctx, int step) {
    return step == kScanCurrentRateStep ? ctx.settings.BaudRate() : kScanBaudSteps[step].baud;
}

int Scan(CliContext& ctx, const std::vector<std::string>& args) {
    ScanOptions options;
    options.stopAtFirst = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--all-bauds") {
            options.currentRateOnly = false;
        } else if (a == "--stop-first") {
            options.stopAtFirst = true;
        } else if ((a == "--from" || a == "--to") && i + 1 < args.size()) {
            auto n = ParseIntArg(args[++i], kMinNodeId, kMaxNodeId);
            if (!n) return ctx.UsageError("node must be 1..127: " + args[i]);
            (a == "--from" ? options.firstNode : options.lastNode) = int(*n);
        } else {
            return ctx.UsageError("usage: scan [--from N] [--to M] [--all-bauds] [--stop-first]");
        }
    }
    if (!ctx.OpenLink()) return kExitDrive;

    BusScan scan(ctx.Engine(), ctx.settings);
    const auto start = std::chrono::steady_clock::now();
    int probes = 0;
    scan.probing = [&](int, int) { ++probes; };
    const bool found = scan.Run(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!found) {
        *ctx.err << "No device found!\n";
        return kExitDrive;
    }

    *ctx.out << "Node  Bit rate  System code       Firmware\n";
    for (const ScanResult& r : scan.Results()) {
        char line[160];
        std::snprintf(line, sizeof line, "%4d  %8u  %-16.16s  %s%s\n", r.NodeId, unsigned(StepBaud(ctx, r.BaudStep)),
                      r.SystemCode, FirmwareTextAt(ctx, r).c_str(), r.Configurable ? "" : "  (not configurable)");
        *ctx.out << line;
    }
    const int step = scan.Results().front().BaudStep;
    char summary[160];
    std::snprintf(summary, sizeof summary, "%zu device%s found at %u bit/s (%d probe%s, %.1f s)%s\n",
                  scan.Results().size(), scan.Results().size() == 1 ? "" : "s", unsigned(StepBaud(ctx, step)),
                  probes, probes == 1 ? "" : "s", seconds,
                  options.stopAtFirst ? ", stopped at the first" : "");
    *ctx.out << summary;
    return kExitOk;
}

// ---- device configuration -----------------------------------------------------------

bool Confirm(CliContext& ctx, const char* question) {
    if (ctx.yes) return true;
    *ctx.out << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

std::string CycleItemText(int base, int value) {
    const auto items = WorkingCycleItems(base);
    const int pos = value - base;
    if (pos >= 0 && pos < 4) return items[std::size_t(pos)];
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%03X", unsigned(value));
    return buf;
}

std::optional<int> ParseBaudCode(const std::string& text) {
    static const char* const rates[kBaudCodeCount] = {"115200", "57600", "38400", "19200"};
    for (int code = 0; code < kBaudCodeCount; ++code)
        if (text == rates[code] || text == kBaudCodeNames[code]) return code;
    return std::nullopt;
}

// The cycle as the list shows it: hexadecimal, optionally with its '#'.
std::optional<int> ParseCycle(std::string text) {
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    if (text.empty() || text.size() > 4) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 16);
    if (*end != '\0' || v < 0) return std::nullopt;
    return int(v);
}

int DeviceSet(CliContext& ctx, const std::vector<std::string>& args, const char* what) {
    const std::string usage = std::string("usage: device ") + what + " VALUE [--verify]";
    if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--verify")) return ctx.UsageError(usage);
    const bool verify = args.size() == 2;
    if (ctx.node < kMinNodeId) return ctx.UsageError("the drive must be addressed by its node 1..127 (--node)");

    // Validate what can be checked before touching the line.
    std::optional<long> newNode;
    std::optional<int> newBaud, newCycle;
    const std::string w = what;
    if (w == "set-node") {
        newNode = ParseIntArg(args[0], kMinNodeId, kMaxNodeId);
        if (!newNode) return ctx.UsageError("node must be 1..127: " + args[0]);
    } else if (w == "set-baud") {
        newBaud = ParseBaudCode(args[0]);
        if (!newBaud) return ctx.UsageError("bit rate must be 57600, 38400 or 19200: " + args[0]);
        if (*newBaud == kUnsupportedBaudCode) return ctx.UsageError(devmsg::kBaudNotSupported);
    } else {
        newCycle = ParseCycle(args[0]);
        if (!newCycle) return ctx.UsageError("working cycle as the list shows it, in hex (e.g. 021): " + args[0]);
    }

    if (!ctx.OpenLink()) return kExitDrive;
    ModbusEngine& engine = ctx.Engine();
    const uint8_t node = uint8_t(ctx.node);
    // As in the scan window: a TQR drive's bus settings are not written.
    if (engine.ReadObject(node, drive::kRegSystemCode, drive::kSystemCodeRegisters) == 0) {
        char code[2 * drive::kSystemCodeRegisters + 1] = {};
        std::memcpy(code, engine.Link().dataArea.data(), 2 * drive::kSystemCodeRegisters);
        if (!IsConfigurableSystemCode(code)) return ctx.DriveFailure(devmsg::kNotConfigurable);
    }
    const DeviceSettings current = ReadDeviceSettings(engine, node);
    if (!current.ok()) return ctx.DriveFailure(current.failures.front());

    DeviceStoreRequest request;
    request.nodeId = current.nodeId;
    request.baudCode = current.baudCode;
    request.cycleValue = current.cycleBase + (current.workingCycle & 3);
    if (newNode) request.nodeId = int(*newNode);
    if (newBaud) request.baudCode = *newBaud;
    if (newCycle) {
        if (*newCycle < current.cycleBase || *newCycle > current.cycleBase + 3) {
            std::string choices;
            for (const auto& item : WorkingCycleItems(current.cycleBase)) choices += "\n  " + item;
            return ctx.UsageError("this firmware's working cycles are:" + choices);
        }
        request.cycleValue = *newCycle;
    }
    auto describe = [&](int n, int code, int cycle) {
        const std::string rate = code >= 0 && code < kBaudCodeCount ? kBaudCodeNames[code] : "code " + std::to_string(code);
        return "node " + std::to_string(n) + ", " + rate + ", working cycle " + CycleItemText(current.cycleBase, cycle);
    };
    *ctx.out << "Current: " << describe(current.nodeId, current.baudCode, current.workingCycle) << "\n";
    *ctx.out << "New:     " << describe(request.nodeId, request.baudCode, request.cycleValue) << "\n";
    if (request.baudCode == kUnsupportedBaudCode) return ctx.DriveFailure(devmsg::kBaudNotSupported);
    if (!Confirm(ctx, devmsg::kStoreQuestion)) {
        *ctx.out << "Nothing stored.\n";
        return kExitDrive;
    }
    const std::string failure = StoreDeviceSettings(engine, node, request);
    if (!failure.empty()) return ctx.DriveFailure(failure);
    *ctx.out << devmsg::kStored << "\n";
    if (!verify) return kExitOk;
    const ResetVerifyResult result = ResetAndVerify(engine, ctx.settings, node, request);
    if (!result.answered) return ctx.DriveFailure(result.Message());
    *ctx.out << result.Message() << "\n";
    return kExitOk;
}

int SetNode(CliContext& ctx, const std::vector<std::string>& args) { return DeviceSet(ctx, args, "set-node"); }
int SetBaud(CliContext& ctx, const std::vector<std::string>& args) { return DeviceSet(ctx, args, "set-baud"); }
int SetCycle(CliContext& ctx, const std::vector<std::string>& args) { return DeviceSet(ctx, args, "set-cycle"); }

// ---- raw requests --------------------------------------------------------------------

int Raw(CliContext& ctx, const std::vector<std::string>& args) {
    const char* usage = "usage: raw 03 INDEX [COUNT] | raw 06 INDEX VALUE | raw 16 INDEX VALUE [COUNT]  (INDEX in hex, VALUE decimal or hex with a trailing H, COUNT 1 or 2)";
    if (args.size() < 2) return ctx.UsageError(usage);
    ProtocolRequest request;
    std::size_t countArg = 0;
    if (args[0] == "03" || args[0] == "3") {
        request.function = ProtocolFunction::Read;
        if (args.size() > 3) return ctx.UsageError(usage);
        countArg = 2;
    } else if (args[0] == "06" || args[0] == "6") {
        request.function = ProtocolFunction::WriteOne;
        if (args.size() != 3) return ctx.UsageError(usage);
    } else if (args[0] == "16") {
        request.function = ProtocolFunction::WriteMany;
        if (args.size() < 3 || args.size() > 4) return ctx.UsageError(usage);
        countArg = 3;
    } else {
        return ctx.UsageError(usage);
    }
    std::string indexText = args[1];
    if (indexText.size() > 2 && indexText[0] == '0' && (indexText[1] == 'x' || indexText[1] == 'X')) indexText.erase(0, 2);
    const auto index = ParseProtocolIndex(indexText);
    if (!index) return ctx.UsageError(protomsg::kBadIndex);
    request.index = *index;
    if (request.function != ProtocolFunction::Read) {
        const auto value = ParseProtocolValue(args[2]);
        if (!value) return ctx.UsageError(protomsg::kBadValue);
        request.value = *value;
    }
    request.count = request.function == ProtocolFunction::WriteOne ? 1 : 2;
    if (countArg && args.size() > countArg) {
        const auto n = ParseIntArg(args[countArg], 1, 2);
        if (!n) return ctx.UsageError("COUNT must be 1 or 2: " + args[countArg]);
        request.count = int(*n);
    }
    request.node = uint8_t(ctx.node);
    if (!ctx.OpenLink()) return kExitDrive;
    const ProtocolExchange x = SendProtocolRequest(ctx.Engine(), request);
    *ctx.out << "TX:" << x.tx << "\n" << "RX:" << x.rx << "\n";
    if (!x.ok) return ctx.DriveFailure(protomsg::kNotReady);
    if (!x.value.empty()) *ctx.out << "Value: " << x.value << "\n";
    return kExitOk;
}

const CliRegistrar kScan{{"scan", "[--from N] [--to M] [--all-bauds] [--stop-first]",
                          "find the drives on the bus (system code, firmware, bit rate)", Scan}};
const CliRegistrar kSetNode{{"device set-node", "N [--verify]",
                             "store a new node number in the drive at --node (--verify: reset and check)", SetNode}};
const CliRegistrar kSetBaud{{"device set-baud", "RATE [--verify]",
                             "store a new bit rate (57600, 38400, 19200) in the drive at --node", SetBaud}};
const CliRegistrar kSetCycle{{"device set-cycle", "CYCLE [--verify]",
                              "store a new working cycle (hex, as listed: 021) in the drive at --node", SetCycle}};
const CliRegistrar kRaw{{"raw", "03|06|16 INDEX [VALUE] [COUNT]",
                         "send one request and print the request and reply frames in hex", Raw}};

}  // namespace
