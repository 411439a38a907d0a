#include <algorithm>
#include <iostream>
#include <map>
#include <memory>

#include "cli/Cli.h"
#include "comm/Modbus.h"

namespace {

std::vector<CliCommand>& Registry() {
    static std::vector<CliCommand> commands;
    return commands;
}

const char* kGlobalUsage =
    "Usage: tqrctl [options] COMMAND [ARGS...]\n"
    "Options (defaults from the saved settings):\n"
    "  --port DEVICE       serial device (/dev/ttyUSB0, /dev/pts/3, ...)\n"
    "  --baud RATE         9600|19200|38400|57600|115200\n"
    "  --format FMT        8N1|8E1|8O1|8N2|8E2|8O2\n"
    "  --node N            drive node 1..127 (0 = broadcast, writes only)\n"
    "  --offline           simulate the link: reads give zero, writes succeed\n"
    "  --log FILE          write the traffic log\n"
    "  --half-duplex       discard the local echo of a half-duplex line\n"
    "  --timeout MS        response time-out (default 1500)\n"
    "  --yes               answer confirmations with yes\n"
    "Commands:\n";

void PrintHelp(std::ostream& out) {
    out << kGlobalUsage;
    auto commands = Registry();
    std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.name < b.name; });
    for (const auto& c : commands) {
        std::string head = c.name + (c.usage.empty() ? "" : " " + c.usage);
        out << "  " << head;
        if (head.size() < 30) out << std::string(30 - head.size(), ' ');
        else out << "\n  " << std::string(30, ' ');
        out << c.summary << "\n";
    }
}

// Finds the longest registered command name that the words at argv[pos...] spell.
const CliCommand* Match(const std::vector<std::string>& words, std::size_t pos, std::size_t& used) {
    const CliCommand* best = nullptr;
    for (const auto& c : Registry()) {
        std::size_t n = 0, start = 0;
        bool ok = true;
        while (start <= c.name.size()) {
            const auto blank = c.name.find(' ', start);
            const std::string part = c.name.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
            if (pos + n >= words.size() || words[pos + n] != part) {
                ok = false;
                break;
            }
            ++n;
            if (blank == std::string::npos) break;
            start = blank + 1;
        }
        if (ok && (!best || n > used)) {
            best = &c;
            used = n;
        }
    }
    return best;
}

}  // namespace

CliRegistrar::CliRegistrar(CliCommand command) { Registry().push_back(std::move(command)); }

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    CliContext ctx;
    ctx.out = &std::cout;
    ctx.err = &std::cerr;
    LoadCommSettings(ctx.settings);
    ctx.node = ctx.settings.lastNode >= 1 && ctx.settings.lastNode <= 127 ? ctx.settings.lastNode : 1;

    std::size_t i = 0;
    auto needValue = [&](const std::string& opt) -> std::optional<std::string> {
        if (i + 1 >= words.size()) {
            std::cerr << "tqrctl: " << opt << " needs a value\n";
            return std::nullopt;
        }
        return words[++i];
    };
    for (; i < words.size() && words[i].rfind("--", 0) == 0; ++i) {
        const std::string& opt = words[i];
        if (opt == "--help") {
            PrintHelp(std::cout);
            return kExitOk;
        } else if (opt == "--offline") {
            ctx.offline = true;
        } else if (opt == "--half-duplex") {
            ctx.halfDuplex = true;
        } else if (opt == "--yes") {
            ctx.yes = true;
        } else if (opt == "--port") {
            auto v = needValue(opt);
            if (!v) return kExitUsage;
            ctx.settings.SetDevice(*v);
        } else if (opt == "--baud") {
            auto v = needValue(opt);
            if (!v) return kExitUsage;
            int found = -1;
            for (int b = 0; b < kBaudTableSize; ++b)
                if (*v == std::to_string(kBaudTable[b])) found = b;
            if (found < 0) return ctx.UsageError("bit rate must be 9600, 19200, 38400, 57600 or 115200: " + *v);
            ctx.settings.baudIndex = found;
        } else if (opt == "--format") {
            auto v = needValue(opt);
            if (!v) return kExitUsage;
            int found = -1;
            for (int f = 0; f < 6; ++f)
                if (*v == FormatFromCode(f).name) found = f;
            if (found < 0) return ctx.UsageError("format must be 8N1, 8E1, 8O1, 8N2, 8E2 or 8O2: " + *v);
            ctx.settings.formatCode = found;
        } else if (opt == "--node") {
            auto v = needValue(opt);
            if (!v) return kExitUsage;
            auto n = ParseIntArg(*v, 0, 127);
            if (!n) return ctx.UsageError("node must be 0..127: " + *v);
            ctx.node = int(*n);
        } else if (opt == "--log") {
            auto v = needValue(opt);
            if (!v) return kExitUsage;
            ctx.logPath = *v;
        } else if (opt == "--timeout") {
            auto v = needValue(opt);
            if (!v) return kExitUsage;
            auto n = ParseIntArg(*v, 1, 60000);
            if (!n) return ctx.UsageError("time-out must be 1..60000 ms: " + *v);
            ctx.timeoutMs = int(*n);
        } else {
            return ctx.UsageError("unknown option " + opt + " (see tqrctl --help)");
        }
    }
    if (i >= words.size()) {
        PrintHelp(std::cerr);
        return kExitUsage;
    }
    std::size_t used = 0;
    const CliCommand* cmd = Match(words, i, used);
    if (!cmd) return ctx.UsageError("unknown command " + words[i] + " (see tqrctl --help)");
    std::vector<std::string> args(words.begin() + long(i + used), words.end());
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::cout << "Usage: tqrctl [options] " << cmd->name << (cmd->usage.empty() ? "" : " " + cmd->usage) << "\n"
                  << cmd->summary << "\n";
        return kExitOk;
    }
    const int rc = cmd->run(ctx, args);
    Engine().CloseTrafficLog();
    Engine().ClosePort();
    return rc;
}
