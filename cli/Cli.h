#pragma once
// tqrctl: the command line over the core. Each command registers itself with a
// static CliRegistrar in its own file, so subsystems add commands without touching
// the others.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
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
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;

    // Opens the port and the log by the options. Returns false and prints why when
    // the port cannot be opened.
    bool OpenLink();
    ModbusEngine& Engine();
    // Prints the message on stderr and returns kExitDrive / kExitUsage.
    int DriveFailure(const std::string& message);
    int UsageError(const std::string& message);
};

struct CliCommand {
    std::string name;     // may hold a blank for sub-commands ("config save")
    std::string usage;    // arguments after the name
    std::string summary;  // one line
    int (*run)(CliContext& ctx, const std::vector<std::string>& args);
};

struct CliRegistrar {
    explicit CliRegistrar(CliCommand command);
};

// Register index: 0x-prefixed hex, hex with a trailing H, or decimal (0..0xFFFF).
std::optional<uint16_t> ParseRegisterIndex(const std::string& text);
// Integer in decimal or 0x hex, within [lo, hi].
std::optional<long> ParseIntArg(const std::string& text, long lo, long hi);
// Hex dump "01 03 00 ..." (upper case, blank separated).
std::string HexBytes(const uint8_t* bytes, std::size_t count);
