#pragma once
// tqrctl: the command line over the core, parsed with CLI11.
//
// Adding a command. Each subsystem's file registers its own commands with a static
// CliRegistrar, without touching main.cpp or the other files:
//
//     struct ReadArgs {
//         uint16_t index = 0;
//         int count = 1;
//     };
//     void ReadArguments(CliCommand& cmd, ReadArgs& a) {
//         cmd.Number("INDEX", a.index, 0, 0xFFFF, "register index")->required();
//         cmd.Number("COUNT", a.count, 1, kMaxReadCount, "registers to read (default 1)");
//     }
//     int Read(CliContext& ctx, const ReadArgs& a) {
//         if (!ctx.OpenLink()) return kExitDrive;
//         ...
//         return kExitOk;
//     }
//     const CliRegistrar kRead{"read", "read COUNT registers and print them", ReadArguments, Read};
//
// - The path may hold several words ("config save", "raw 03"): each word is a nested
//   command. A word that only groups others gets its description once, from any file:
//   `const CliRegistrar kConfig{"config", "configuration files of the drive"};`.
//   A command without arguments: `CliRegistrar{"store", "summary", Store}` with
//   `int Store(CliContext&)`.
// - Arguments are declared on the CliCommand: a name without dashes is positional (in
//   the order declared), "--name" is an option, "--name" with Flag() takes no value.
//   Numbers always go through Number() (or ParseCliNumber for a name-or-number
//   argument): decimal unless written in hex with a 0x prefix or an H suffix, never
//   octal, and within the given range. Do not bind an integer with CLI::App::add_option
//   directly: CLI11 itself would read "010" as 8.
// - Everything the declarations say is checked while parsing, before the handler runs:
//   a bad argument exits 2 and nothing is sent. The handler checks what only it can
//   (ctx.UsageError, exit 2, still before opening the link), then opens the link and
//   reports drive failures through ctx.DriveFailure (exit 1).
// - --help of every command is generated from these names and texts; `tqrctl --help`
//   lists every command with its arguments and summary.
// - The global options (--port, --node, --timeout, ...) are parsed before the command
//   and reach the handler in CliContext; they may also follow the command's arguments.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "comm/CommSettings.h"

class ModbusEngine;

enum CliExit { kExitOk = 0, kExitDrive = 1, kExitUsage = 2 };

struct CliContext {
    CommSettings settings;        // saved settings overlaid with the global options
    int node = 1;                 // --node (0 = broadcast for writes)
    bool offline = false;
    bool halfDuplex = false;
    int timeoutMs = -1;           // --timeout: response time-out, -1 = default
    std::string logPath;          // --log
    bool yes = false;             // --yes: answer confirmations with yes
    bool json = false;            // --json of a command that reports (cli/JsonOut.h)
    bool jsonPrinted = false;     // its document is out
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    const CLI::App* root = nullptr;  // the whole command table (completion)

    // Opens the port and the log by the options. Returns false and prints why when
    // the port cannot be opened.
    bool OpenLink();
    ModbusEngine& Engine();
    // Prints the message on stderr and returns kExitDrive / kExitUsage.
    int DriveFailure(const std::string& message);
    int UsageError(const std::string& message);
    // Asks on the terminal unless --yes was given; true when answered yes.
    bool Confirm(const std::string& question);
};

// A number as tqrctl takes it: decimal ("010" is ten), or hexadecimal with a 0x prefix
// or an H suffix ("0x1A", "1AH"); a minus sign only before decimal digits. Nothing else:
// no blanks, no "+", no octal.
std::optional<long long> ParseCliNumber(const std::string& text);
// The CLI11 check every numeric argument carries: the number rule and the range. It
// hands the value on in plain decimal, so CLI11's own conversion cannot misread it.
CLI::Validator CliNumber(long long lo, long long hi);

// What a command's argument function declares its arguments on.
class CliCommand {
public:
    explicit CliCommand(CLI::App& app) : app_(app) {}

    // A number within [lo, hi] (see ParseCliNumber).
    template <class T>
    CLI::Option* Number(const std::string& name, T& target, long long lo, long long hi, const std::string& help) {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) > 1,
                      "numbers are int, long or uint16_t/uint32_t");
        return app_.add_option(name, target, help)->transform(CliNumber(lo, hi))->type_name(ValueName(name, "N"));
    }
    CLI::Option* Text(const std::string& name, std::string& target, const std::string& help);
    // Every remaining positional word.
    CLI::Option* Texts(const std::string& name, std::vector<std::string>& target, const std::string& help);
    // One of the given words.
    CLI::Option* Choice(const std::string& name, std::string& target, const std::vector<std::string>& choices,
                        const std::string& help);
    CLI::Option* Flag(const std::string& name, bool& target, const std::string& help);
    // The command itself, for what the helpers above do not cover (aliases, option
    // groups). Numbers still go through Number().
    CLI::App& App() { return app_; }

private:
    static std::string ValueName(const std::string& name, const char* valueName);
    CLI::App& app_;
};

using CliRunner = std::function<int(CliContext&)>;

// tqrctl whole: parses argv, runs the command on the program's link and returns the exit
// status; `out` and `err` take what it prints. main() calls it with the standard streams.
int TqrctlMain(int argc, char** argv, std::ostream& out, std::ostream& err);

// TextOrJson: the command takes --json and then prints one JSON document (cli/JsonOut.h).
enum class CliOutput { Text, TextOrJson };

struct CliRegistrar {
    // A command with arguments: `arguments` declares them on a fresh Args, `run` gets
    // them parsed and checked.
    template <class Args, class Arguments>
    CliRegistrar(std::string path, std::string summary, Arguments arguments, int (*run)(CliContext&, const Args&),
                 CliOutput output = CliOutput::Text) {
        Add(std::move(path), std::move(summary), output, [arguments, run](CliCommand& cmd) -> CliRunner {
            auto args = std::make_shared<Args>();
            arguments(cmd, *args);
            return [args, run](CliContext& ctx) { return run(ctx, *args); };
        });
    }
    // A command without arguments.
    CliRegistrar(std::string path, std::string summary, int (*run)(CliContext&), CliOutput output = CliOutput::Text);
    // A word that only groups commands ("config", "device").
    CliRegistrar(std::string path, std::string summary);

private:
    static void Add(std::string path, std::string summary, CliOutput output,
                    std::function<CliRunner(CliCommand&)> declare);
};

// Builds every registered command below root (the global options are main's). Returns
// the handler of each command that runs something; group words have none.
std::vector<std::pair<const CLI::App*, CliRunner>> AddRegisteredCommands(CLI::App& root);
// The help layout: `tqrctl --help` and the help of a group list every command below
// with its arguments.
std::shared_ptr<CLI::FormatterBase> CliHelpFormatter();

// A command that reads talks to one drive: a node of 1..127, not the broadcast 0.
inline bool NeedsReadingNode(const CliContext& ctx) { return ctx.node >= 1; }

// The core's messages for one terminal line. The tool's messages break their lines with
// LF CR: LfCrAsSpace makes each such pair one space, BreaksAsSpaces each CR and each LF.
std::string LfCrAsSpace(std::string text);
std::string BreaksAsSpaces(std::string text);

// Hex dump "01 03 00 ..." (upper case, blank separated).
std::string HexBytes(const uint8_t* bytes, std::size_t count);
