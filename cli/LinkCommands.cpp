// Raw register access: read, write, store, ports.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/Cli.h"
#include "comm/Modbus.h"
#include "model/ObjectDictionary.h"

namespace {

std::string DecHex(long long value, uint32_t pattern) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld (%XH)", value, pattern);
    return buf;
}

// A value as the watch list takes it: a trailing H is hexadecimal, a text with '.',
// ',' or 'E' is a float (its bits for a two-register write), else decimal.
std::optional<uint32_t> ParseWriteValue(const std::string& text, int count) {
    std::string upper = text;
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // A raw register has no type: a float text is sent as a float when it fills two.
    const ObjectDescriptor raw{0, count, uint8_t(count == 2 && IsFloatText(upper)), 0, 0, CategoryMisc, ""};
    return ParseObjectValueText(text, raw);
}

int Read(CliContext& ctx, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return ctx.UsageError("usage: read INDEX [COUNT]");
    auto index = ParseRegisterIndex(args[0]);
    if (!index) return ctx.UsageError("bad register index: " + args[0]);
    long count = 1;
    if (args.size() == 2) {
        auto n = ParseIntArg(args[1], 1, kMaxReadCount);
        if (!n) return ctx.UsageError("count must be 1.." + std::to_string(kMaxReadCount) + ": " + args[1]);
        count = *n;
    }
    if (ctx.node < 1) return ctx.UsageError("a read needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    if (ctx.Engine().ReadObject(uint8_t(ctx.node), *index, int32_t(count)) != 0)
        return ctx.DriveFailure("Unable to read data!");
    const LinkState& link = ctx.Engine().Link();
    if (count == 1) {
        *ctx.out << DecHex(link.lastValue & 0xFFFF, link.lastValue & 0xFFFF) << "\n";
    } else if (count == 2) {
        *ctx.out << DecHex(int32_t(link.lastValue), link.lastValue) << "\n";
    } else {
        const std::size_t n = std::size_t(2 * count);
        *ctx.out << HexBytes(link.dataArea.data(), n) << "\n";
        *ctx.out << std::string(reinterpret_cast<const char*>(link.dataArea.data()), strnlen(reinterpret_cast<const char*>(link.dataArea.data()), n)) << "\n";
    }
    return kExitOk;
}

int Write(CliContext& ctx, const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3) return ctx.UsageError("usage: write INDEX VALUE [COUNT]");
    auto index = ParseRegisterIndex(args[0]);
    if (!index) return ctx.UsageError("bad register index: " + args[0]);
    long count = 1;
    if (args.size() == 3) {
        auto n = ParseIntArg(args[2], 1, 2);
        if (!n) return ctx.UsageError("count must be 1 or 2: " + args[2]);
        count = *n;
    }
    auto value = ParseWriteValue(args[1], int(count));
    if (!value) return ctx.UsageError("bad value: " + args[1] + " (decimal, hex with a trailing H, or a float)");
    if (count == 1 && (int32_t(*value) < -32768 || (int32_t(*value) >= 0 && *value > 0xFFFF)))
        return ctx.UsageError("a one-register value must be -32768..65535: " + args[1]);
    if (!ctx.OpenLink()) return kExitDrive;
    const uint32_t v = *value;
    if (ctx.Engine().WriteObject(uint8_t(ctx.node), *index, int32_t(count), &v) != 0)
        return ctx.DriveFailure("Unable to change Object Value!");
    return kExitOk;
}

int Store(CliContext& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) return ctx.UsageError("usage: store");
    if (!ctx.OpenLink()) return kExitDrive;
    if (ctx.Engine().StoreParameters(uint8_t(ctx.node))) return ctx.DriveFailure("Unable to store parameters!");
    return kExitOk;
}

int Ports(CliContext& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) return ctx.UsageError("usage: ports");
    const auto ports = ListSerialPorts();
    for (const auto& p : ports) *ctx.out << PortListLine(p) << "\n";
    if (ports.empty()) *ctx.out << "No serial ports found.\n";
    return kExitOk;
}

const CliRegistrar kRead{{"read", "INDEX [COUNT]", "read COUNT registers (function 3) and print them", Read}};
const CliRegistrar kWrite{{"write", "INDEX VALUE [COUNT]", "write a one- or two-register value (function 16)", Write}};
const CliRegistrar kStore{{"store", "", "store the drive's parameters in non-volatile memory", Store}};
const CliRegistrar kPorts{{"ports", "", "list the serial devices with In Use / Available", Ports}};

}  // namespace
