/*
 * Turns the tqr-drive-sim argument list into a SimCommandLine and supplies the usage text.
 * ParseSimCommandLine walks the arguments once, collecting global drive settings in a base
 * DriveSettings, the --node numbers and the raw --drive item strings. It only builds drives after
 * the loop, so the order of options does not matter: each --node becomes a copy of the base with
 * that node, and each --drive is parsed by ParseDrive on top of the same base. The small Parse
 * helpers share one contract: they return false with a message in `error` and leave the target
 * untouched on bad input.
 */
#include "sim/SimOptions.h"

#include <cstdlib>
#include <optional>

namespace sim {
namespace {

// Parses a whole string as a long with strtol base 0, so "0x81", "129" and octal "017" are all
// accepted. Any trailing character, such as "12k", gives nullopt. An out-of-range value comes back
// clamped by strtol, and the callers' range checks then reject it.
std::optional<long> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (!end || *end) return std::nullopt;
    return v;
}

// Accepts 1 to 127 only, so node 0, the broadcast address, can never be chosen as a drive's own
// node.
bool ParseNode(const std::string& text, uint8_t& node, std::string& error) {
    const auto v = Number(text);
    if (!v || *v < 1 || *v > 127) {
        error = "node number must be 1 to 127: " + text;
        return false;
    }
    node = uint8_t(*v);
    return true;
}

// Validity is decided by BitRateCode, which returns a negative value for any rate not in the
// drive's table. The error text lists that table's rates.
bool ParseBaud(const std::string& text, uint32_t& baud, std::string& error) {
    const auto v = Number(text);
    if (!v || BitRateCode(uint32_t(*v)) < 0) {
        error = "bit rate must be 115200, 57600, 38400, 19200 or 9600: " + text;
        return false;
    }
    baud = uint32_t(*v);
    return true;
}

// Replaces the firmware text with the preset's text. The error lists every name
// FirmwarePresetNames returns.
bool ParsePreset(const std::string& name, std::string& firmware, std::string& error) {
    const auto text = FirmwarePreset(name);
    if (!text) {
        error = "unknown preset " + name + " (" + FirmwarePresetNames() + ")";
        return false;
    }
    firmware = *text;
    return true;
}

// The alarm is only checked for form here and kept as text. It is raised by name when the drive is
// constructed.
bool ParseAlarm(const std::string& text, std::vector<std::string>& alarms, std::string& error) {
    if (!VirtualDrive::IsAlarmOption(text)) {
        error = "alarm must be NAME or NAME@SECONDS, NAME one of " + VirtualDrive::AlarmNames() + ": " + text;
        return false;
    }
    alarms.push_back(text);
    return true;
}

// Upper bound 0x0FFF keeps the value within 12 bits.
bool ParseDip(const std::string& text, uint16_t& dip, std::string& error) {
    const auto v = Number(text);
    if (!v || *v < 0 || *v > 0x0FFF) {
        error = "DIP switches must be 0 to 0xFFF: " + text;
        return false;
    }
    dip = uint16_t(*v);
    return true;
}

// Negative values such as "-1" are rejected here rather than wrapped to 0xFFFFFFFF.
bool ParseSerial(const std::string& text, uint32_t& serial, std::string& error) {
    const auto v = Number(text);
    if (!v || *v < 0 || *v > 0xFFFFFFFFL) {
        error = "serial number must be 0 to 0xFFFFFFFF: " + text;
        return false;
    }
    serial = uint32_t(*v);
    return true;
}

// "node=N,baud=B,firmware=TEXT,preset=NAME,state=FILE,no-app-firmware,uncalibrated"
bool ParseDrive(const std::string& items, const DriveSettings& base, DriveSettings& d, std::string& error) {
    // Starts from the global settings, so any item not named keeps the command-line value.
    d = base;
    std::size_t at = 0;
    // Using <= lets the last item, which has no trailing comma, be read. After it, `at` becomes
    // size()+1 and the loop ends. Empty items, as in "node=3,,baud=9600" or a trailing comma, are
    // skipped.
    while (at <= items.size()) {
        std::size_t comma = items.find(',', at);
        if (comma == std::string::npos) comma = items.size();
        const std::string item = items.substr(at, comma - at);
        at = comma + 1;
        if (item.empty()) continue;
        // An item without '=' gets an empty value. Flags like "uncalibrated" ignore it, while
        // "node" alone fails in Number because the text is empty. Both firmware= and preset= write
        // d.firmware, so whichever comes later in the list wins.
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = true;
        // Each branch that validates sets `ok` and `error`, checked once below. Plain text items
        // always succeed.
        if (key == "node") ok = ParseNode(value, d.node, error);
        else if (key == "baud") ok = ParseBaud(value, d.baud, error);
        else if (key == "firmware") d.firmware = value;
        else if (key == "preset") ok = ParsePreset(value, d.firmware, error);
        else if (key == "state") d.statePath = value;
        else if (key == "system-code") d.identity.systemCode = value;
        else if (key == "boot-text") d.identity.bootVersion = value;
        else if (key == "serial") ok = ParseSerial(value, d.identity.serialNumber, error);
        else if (key == "fault") {
            // A bad fault returns at once with its own message, because ParseRegisterFault gives
            // no error text.
            const auto fault = ParseRegisterFault(value);
            if (!fault) {
                error = "bad fault of a drive (KIND[:ARG]@REG[xCOUNT]): " + value;
                return false;
            }
            d.faults.push_back(*fault);
        }
        else if (key == "no-app-firmware") d.noAppFirmware = true;
        else if (key == "uncalibrated") d.calibrationMissing = true;
        else if (key == "alarm") ok = ParseAlarm(value, d.alarms, error);
        else if (key == "dip") ok = ParseDip(value, d.dipSwitches, error);
        else if (key == "short-working-block") d.shortWorkingBlock = true;
        else {
            // Only the key is named, so "foo=1" reports "unknown drive setting foo".
            error = "unknown drive setting " + key;
            return false;
        }
        // The first bad item stops parsing; `d` may then hold some of the items already applied.
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// The usage text is built at run time so the preset names and alarm names come from the same lists
// the parsers check against.
std::string SimUsage() {
    return std::string(
               "Usage: tqr-drive-sim [options]\n"
               "A virtual drive (Modbus RTU slave) on a pseudo-terminal. The first line on stdout\n"
               "is the terminal to open as serial port; serves until SIGINT or SIGTERM.\n"
               "\n"
               "  --node N              drive at node N (1-127); repeat for several drives\n"
               "  --drive ITEMS         one more drive: node=N,baud=B,firmware=TEXT,preset=NAME,\n"
               "                        state=FILE,system-code=TEXT,boot-text=TEXT,serial=NUMBER,\n"
               "                        no-app-firmware,uncalibrated,alarm=NAME[@SECONDS],dip=VALUE,\n"
               "                        short-working-block,fault=KIND[:ARG]@REG[xCOUNT] (this drive's own)\n"
               "                        (unset items take the global options)\n"
               "  --firmware TEXT       firmware version text, e.g. \"DLKFW 013 V03.10.02\"\n"
               "                        (customization group at offset 6, number 7-8,\n"
               "                        major 11-12, minor 14-15)\n"
               "  --preset NAME         firmware variant: ") +
           FirmwarePresetNames() +
           "\n"
           "  --system-code TEXT    system code text (default VJ4012-A)\n"
           "  --boot-text TEXT      boot loader version text at 0x4099 (default \"BOOT V1.04\";\n"
           "                        characters 9-10 give the loader number, e.g.\n"
           "                        \"ZRBOOT - 01 V1.4\")\n"
           "  --no-app-firmware     status bit 10: no application firmware\n"
           "  --uncalibrated        status bit 13: calibration missing\n"
           "  --alarm NAME[@SECONDS]  raise an alarm at start, or SECONDS after it (repeatable):\n"
           "                        " + VirtualDrive::AlarmNames() + "\n"
           "                        (Master_Register 0x1203 bit 2 resets the alarms)\n"
           "  --dip VALUE           DIP switch register 0x100D (0 to 0xFFF, default 0x081)\n"
           "  --short-working-block an older drive: 10 registers of working parameters at 0x4290\n"
           "  --baud RATE           the drive's bit rate (115200, 57600, 38400, 19200, 9600;\n"
           "                        default 57600); it answers only frames sent at this rate\n"
           "  --wire-timing         emulate the line: request time, 3.5-character silence,\n"
           "                        reply bytes at the character time, and the flash's own\n"
           "                        times (erase 1.2 s, 2 ms a block, 0.1 s to start)\n"
           "  --state FILE          non-volatile memory (stored configuration, custom defaults);\n"
           "                        a node or bit rate stored there wins over --node/--baud\n"
           "  --live                measurements move and a message is queued every ~10 s\n"
           "                        (the axis moves and the working time runs in any case)\n"
           "  --reply-delay MS      a slow drive: answer every request MS ms after it came,\n"
           "                        in order, while further requests keep coming\n"
           "  --fault KIND[:ARG]@REG[xCOUNT]\n"
           "                        fault on every request touching register REG (0x.. or\n"
           "                        decimal), COUNT times (default: always)\n"
           "  --fault-rate KIND[:ARG]:PERCENT[xCOUNT]\n"
           "                        fault on PERCENT % of the requests (decimals allowed)\n"
           "                        KIND: noreply, badcrc, truncate:N (bytes kept),\n"
           "                        exception:CODE, delay:MS (longer than the master's\n"
           "                        response time-out: a late reply), echo,\n"
           "                        othernode[:NODE], noise:N (N random bytes before the\n"
           "                        reply), split:MS (the reply in two parts, MS ms apart),\n"
           "                        lostreply (the request is carried out, its reply lost)\n"
           "  --link PATH           also make a symbolic link PATH to the terminal\n"
           "  --listen [HOST:]PORT  serve over TCP instead, as a device server (RTU frames\n"
           "                        over TCP; the tool's port tcp://HOST:PORT); HOST\n"
           "                        defaults to 127.0.0.1, PORT 0 takes a free port\n"
           "  --modbus-tcp [HOST:]PORT  serve as a Modbus TCP gateway (unit id = node;\n"
           "                        the tool's port modbus-tcp://HOST:PORT); with either,\n"
           "                        the port names to use are printed one a line\n"
           "  --drop-after N        close each TCP connection after N answered requests\n"
           "  --help                this text\n"
           "\n"
           "Node and bit-rate writes (0x40B8, 0x40B9) need the guard byte in the high byte,\n"
           "else the drive answers exception 03; they take effect after \"save\" and a reset\n"
           "(9520 at 0x4201).\n";
}

bool ParseSimCommandLine(const std::vector<std::string>& args, SimCommandLine& out, std::string& error) {
    // Resets the output, so a failed parse never leaves results of an earlier call.
    out = {};
    DriveSettings base;
    std::vector<uint8_t> nodes;
    std::vector<std::string> driveItems;
    // Index 0 records --preset and index 1 records --firmware. They are checked together after the
    // loop, so either order of the two options is rejected.
    bool presetAndFirmware[2] = {false, false};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument as this option's value by advancing the loop index. For an
        // option given last, it fails with "<option> needs a value".
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        std::string v;
        // --help only sets a flag, and parsing goes on, so an unknown option after it still fails.
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--node") {
            uint8_t node = 0;
            // Nodes are collected and turned into drives only after the loop, so a later --baud or
            // --dip still applies to a --node given earlier.
            if (!value(v) || !ParseNode(v, node, error)) return false;
            nodes.push_back(node);
        } else if (a == "--drive") {
            if (!value(v)) return false;
            // Kept as raw text so ParseDrive sees the final global settings.
            driveItems.push_back(v);
        } else if (a == "--firmware") {
            if (!value(v)) return false;
            base.firmware = v;
            presetAndFirmware[1] = true;
        } else if (a == "--preset") {
            if (!value(v) || !ParsePreset(v, base.firmware, error)) return false;
            presetAndFirmware[0] = true;
        } else if (a == "--system-code") {
            if (!value(v)) return false;
            base.identity.systemCode = v;
        } else if (a == "--boot-text") {
            if (!value(v)) return false;
            base.identity.bootVersion = v;
        } else if (a == "--no-app-firmware") {
            base.noAppFirmware = true;
        } else if (a == "--uncalibrated") {
            base.calibrationMissing = true;
        } else if (a == "--alarm") {
            if (!value(v) || !ParseAlarm(v, base.alarms, error)) return false;
        } else if (a == "--dip") {
            if (!value(v) || !ParseDip(v, base.dipSwitches, error)) return false;
        } else if (a == "--short-working-block") {
            base.shortWorkingBlock = true;
        } else if (a == "--baud") {
            if (!value(v) || !ParseBaud(v, base.baud, error)) return false;
        } else if (a == "--wire-timing") {
            out.bus.wireTiming = true;
        } else if (a == "--state") {
            if (!value(v)) return false;
            base.statePath = v;
        } else if (a == "--live") {
            out.bus.live = true;
        } else if (a == "--reply-delay") {
            if (!value(v)) return false;
            char* end = nullptr;
            // Base 10 here, unlike Number, so "0x10" is rejected. The check on `v.empty()` catches
            // "", which strtol would read as 0.
            const long ms = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || ms < 0 || ms > 60000) {
                error = "--reply-delay takes milliseconds from 0 to 60000";
                return false;
            }
            out.bus.queuedReplyDelayMs = int(ms);
        } else if (a == "--listen" || a == "--modbus-tcp") {
            NetListen where;
            where.kind = a == "--listen" ? NetServeKind::RtuOverTcp : NetServeKind::ModbusTcp;
            // The kind is set before ParseListenAddress fills in the host and port. Each --listen
            // or --modbus-tcp adds one more endpoint.
            if (!value(v) || !ParseListenAddress(v, where, error)) return false;
            out.listen.push_back(where);
        } else if (a == "--drop-after") {
            if (!value(v)) return false;
            char* end = nullptr;
            // The lower bound 1 leaves 0 as the default of dropAfterRequests.
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 1000000) {
                error = "--drop-after takes a number of requests from 1 to 1000000";
                return false;
            }
            out.dropAfterRequests = int(n);
        } else if (a == "--link") {
            if (!value(v)) return false;
            out.bus.linkPath = v;
        } else if (a == "--fault" || a == "--fault-rate") {
            if (!value(v)) return false;
            // --fault and --fault-rate share one list in `out.faults`, not a drive's own faults.
            const auto fault = a == "--fault" ? ParseRegisterFault(v) : ParseRateFault(v);
            if (!fault) {
                error = "bad fault " + v + " (see --help)";
                return false;
            }
            out.faults.push_back(*fault);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (presetAndFirmware[0] && presetAndFirmware[1]) {
        error = "give either --preset or --firmware";
        return false;
    }
    // --node drives come first, in the order given, then --drive drives. For example, "--node 3
    // --drive node=5 --node 4" yields nodes 3, 4, 5.
    for (const uint8_t node : nodes) {
        DriveSettings d = base;
        d.node = node;
        out.drives.push_back(d);
    }
    for (const auto& items : driveItems) {
        DriveSettings d;
        // Errors from a --drive item stop the parse with ParseDrive's message.
        if (!ParseDrive(items, base, d, error)) return false;
        out.drives.push_back(d);
    }
    // With neither --node nor --drive, a single drive is built from the global settings alone.
    if (out.drives.empty()) out.drives.push_back(base);
    // Only the global --state is checked, because each --node and --drive copy inherits
    // base.statePath. A state= item inside --drive is not affected.
    if (out.drives.size() > 1 && !base.statePath.empty()) {
        error = "--state serves one drive; give each drive its own with --drive ...,state=FILE";
        return false;
    }
    return true;
}

}  // namespace sim
