// Raw register access: read, write, store, ports.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/Cli.h"
#include "model/Connection.h"
#include "comm/Modbus.h"
#include "model/ObjectDictionary.h"

namespace {

// Formats a value as decimal with its hex bits. For example, value -2 with pattern 0xFFFFFFFE
// gives "-2 (FFFFFFFEH)".
std::string DecHex(long long value, uint32_t pattern) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld (%XH)", value, pattern);
    return buf;
}

// A value as the watch list takes it: a trailing H is hexadecimal, a text with '.',
// ',' or 'E' is a float (its bits for a two-register write), else decimal.
std::optional<uint32_t> ParseWriteValue(const std::string& text, int count) {
    // An uppercase copy lets IsFloatText see 'E' in any case. The original text is what the parser
    // receives.
    std::string upper = text;
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // A raw register has no type: a float text is sent as a float when it fills two.
    const ObjectDescriptor raw{0, count, uint8_t(count == 2 && IsFloatText(upper)), 0, 0, CategoryMisc, ""};
    return ParseObjectValueText(text, raw);
}

struct ReadArgs {
    uint16_t index = 0;
    int count = 1;
};

void ReadArguments(CliCommand& cmd, ReadArgs& a) {
    cmd.Number("INDEX", a.index, 0, 0xFFFF, "register index (0x4088, 4088H or decimal)")->required();
    cmd.Number("COUNT", a.count, 1, kMaxReadCount, "registers to read, 1.." + std::to_string(kMaxReadCount) + " (default 1)");
}

int Read(CliContext& ctx, const ReadArgs& a) {
    if (ctx.node < 1) return ctx.UsageError("a read needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    if (ctx.Engine().ReadObject(uint8_t(ctx.node), a.index, a.count) != 0)
        return ctx.DriveFailure("Unable to read data!");
    const LinkState& link = ctx.Engine().Link();
    // One register is shown unsigned: 0xFFFF prints as "65535 (FFFFH)". Two registers are shown as
    // a signed 32-bit value.
    if (a.count == 1) {
        *ctx.out << DecHex(link.lastValue & 0xFFFF, link.lastValue & 0xFFFF) << "\n";
    } else if (a.count == 2) {
        *ctx.out << DecHex(int32_t(link.lastValue), link.lastValue) << "\n";
    } else {
        // Longer reads show 2*count bytes in hex, then as text up to the first NUL. strnlen stops
        // at n bytes even when there is no NUL.
        const std::size_t n = std::size_t(2 * a.count);
        *ctx.out << HexBytes(link.dataArea.data(), n) << "\n";
        const char* text = reinterpret_cast<const char*>(link.dataArea.data());
        *ctx.out << ShownDriveText(std::string_view(text, strnlen(text, n))) << "\n";
    }
    return kExitOk;
}

struct WriteArgs {
    uint16_t index = 0;
    std::string value;
    int count = 1;
};

void WriteArguments(CliCommand& cmd, WriteArgs& a) {
    cmd.Number("INDEX", a.index, 0, 0xFFFF, "register index (0x1202, 1202H or decimal)")->required();
    cmd.Text("VALUE", a.value, "decimal, hex with a trailing H (BEEFH), or a float (1,5)")->required();
    cmd.Number("COUNT", a.count, 1, 2, "registers: 1 or 2 (default 1)");
}

int Write(CliContext& ctx, const WriteArgs& a) {
    // The value is parsed and range-checked before the link is opened.
    auto value = ParseWriteValue(a.value, a.count);
    if (!value) return ctx.UsageError("bad value: " + a.value + " (decimal, hex with a trailing H, or a float)");
    // The bits are judged as a signed 32-bit value. "-1" becomes 0xFFFFFFFF, which as int32 is -1
    // and passes. "FFFFH" is 65535 and passes. "70000" is above 0xFFFF and is rejected.
    if (a.count == 1 && (int32_t(*value) < -32768 || (int32_t(*value) >= 0 && *value > 0xFFFF)))
        return ctx.UsageError("a one-register value must be -32768..65535: " + a.value);
    if (!ctx.OpenLink()) return kExitDrive;
    const uint32_t v = *value;
    if (ctx.Engine().WriteObject(uint8_t(ctx.node), a.index, a.count, &v) != 0)
        return ctx.DriveFailure("Unable to change Object Value!");
    return kExitOk;
}

int Store(CliContext& ctx) {
    if (!ctx.OpenLink()) return kExitDrive;
    // A nonzero return from StoreParameters is treated as a failure.
    if (ctx.Engine().StoreParameters(uint8_t(ctx.node))) return ctx.DriveFailure("Unable to store parameters!");
    return kExitOk;
}

int Ports(CliContext& ctx) {
    // Lists ports without opening the link, so it works with no drive attached.
    const auto ports = ListSerialPorts();
    for (const auto& p : ports) *ctx.out << PortListLine(p) << "\n";
    if (ports.empty()) *ctx.out << "No serial ports found.\n";
    return kExitOk;
}

const CliRegistrar kRead{"read", "read COUNT registers (function 3) and print them", ReadArguments, Read};
const CliRegistrar kWrite{"write", "write a one- or two-register value (function 16)", WriteArguments, Write};
const CliRegistrar kStore{"store", "store the drive's parameters in non-volatile memory", Store};
const CliRegistrar kPorts{"ports", "list the serial devices with In Use / Available", Ports};

}  // namespace
