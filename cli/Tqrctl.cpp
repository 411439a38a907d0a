// tqrctl's entry: the global options, then the command that the files of cli/ register.
#include <iostream>

#include "cli/Cli.h"
#include "comm/Modbus.h"
#include "comm/NetworkPort.h"
#include "common/ToolVersion.h"

namespace {

struct GlobalOptions {
    std::string port;
    long baud = 0;
    std::string format;
    int node = -1;
    bool offline = false;
    std::string log;
    bool halfDuplex = false;
    int timeoutMs = -1;
    bool yes = false;
};

// A path given to --port or --log: never an option's name taken for a path (and, as
// every text, never empty: an empty device would quietly become the first serial port).
CLI::Validator PathValue(const char* what) {
    // Built once and captured by value, so each validator carries its own message; for example,
    // "tqrctl --port --baud 9600" gives "needs a device path, not --baud".
    const std::string need = std::string("needs ") + what;
    return CLI::Validator(
        [need](std::string& text) -> std::string {
            if (text[0] == '-') return need + ", not " + text;
            NetworkAddress address;
            std::string why;
            // Only a text that IsNetworkPort recognises is parsed, and the parser's reason becomes
            // the error. A serial path passes unchecked, and an empty return means the value is
            // accepted.
            if (IsNetworkPort(text) && !ParseNetworkPort(text, address, why)) return why;
            return {};
        },
        "", "PATH");
}

void AddGlobalOptions(CLI::App& root, GlobalOptions& g) {
    CliCommand options(root);
    options.Text("--port", g.port,
                 "serial device (/dev/ttyUSB0, /dev/pts/3, ...), or a drive behind a network: "
                 "tcp://HOST:PORT (RTU over TCP) or modbus-tcp://HOST:PORT (Modbus TCP gateway)")
        ->check(PathValue("a device path"))
        ->type_name("DEVICE");
    // Number enforces 1..1000000 first. The validator then accepts only text equal to a table
    // rate's decimal form, so "09600" is refused even though its value is in the table.
    options.Number("--baud", g.baud, 1, 1000000, "bit rate: 9600, 19200, 38400, 57600 or 115200")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                for (int b = 0; b < kBaudTableSize; ++b)
                    if (text == std::to_string(kBaudTable[b])) return {};
                return "bit rate must be 9600, 19200, 38400, 57600 or 115200: " + text;
            },
            "", "BAUD"))
        ->type_name("RATE");
    // Codes 0..5 give the choice names. The loop in TqrctlMain maps a name back to its code over
    // the same six codes, so the two counts must stay equal.
    std::vector<std::string> formats;
    for (int f = 0; f < 6; ++f) formats.push_back(FormatFromCode(f).name);
    options.Choice("--format", g.format, formats, "character format");
    options.Number("--node", g.node, 0, 127, "drive node 1..127 (0 = broadcast, writes only)");
    options.Flag("--offline", g.offline, "simulate the link: reads give zero, writes succeed");
    options.Text("--log", g.log, "write the traffic log")->check(PathValue("a file name"))->type_name("FILE");
    options.Flag("--half-duplex", g.halfDuplex, "discard the local echo of a half-duplex line");
    options.Number("--timeout", g.timeoutMs, 1, 60000, "response time-out 1..60000 (default 1500)")->type_name("MS");
    options.Flag("--yes", g.yes, "answer confirmations with yes");
}

// The command the words named so far, and its words ("config save").
const CLI::App* Deepest(const CLI::App& root) {
    // Follows the first subcommand at each level down to the innermost one that was named.
    const CLI::App* app = &root;
    while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
    return app;
}

std::string CommandPath(const CLI::App* app) {
    std::string path;
    // Walks from the leaf toward the root and stops before the root, which has no parent, so
    // "tqrctl" itself is left out; "save" under "config" gives "config save".
    for (; app && app->get_parent(); app = app->get_parent()) path = app->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

int UsageFailure(const CLI::App& root, const CLI::ParseError& e, std::ostream& err) {
    const CLI::App* command = Deepest(root);
    std::string message = e.what();
    // For leftover words, a word starting with '-' becomes "unknown option". Otherwise, if the
    // deepest command has subcommands, the word becomes "unknown command". In any other case the
    // library's message stays.
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const auto extras = root.remaining(true);
        if (!extras.empty() && extras.front().rfind("-", 0) == 0) message = "unknown option " + extras.front();
        else if (!extras.empty() && !command->get_subcommands({}).empty()) message = "unknown command " + extras.front();
    }
    // A global option's error points to the global help.
    std::string path = CommandPath(command);
    // A message that begins with a global option's name and ':' clears the path, so the hint reads
    // "see tqrctl --help" rather than the command's help.
    for (const CLI::Option* option : root.get_options())
        if (message.rfind(option->get_name() + ":", 0) == 0) path.clear();
    err << "tqrctl: " << message << " (see tqrctl " << (path.empty() ? "" : path + " ") << "--help)\n";
    return kExitUsage;
}

}  // namespace

int TqrctlMain(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App root("Command line for TQR / VJ / LN4C drives over Modbus RTU.", "tqrctl");
    root.formatter(CliHelpFormatter());
    root.set_help_flag("-h,--help", "this help; after a command, the command's help");
    root.set_version_flag("--version", "tqrctl " + FullToolVersion(), "print the version");
    // Global options may also follow the command's own arguments.
    root.fallthrough();
    GlobalOptions g;
    AddGlobalOptions(root, g);
    // Every option on root at this point, including the help and version flags and the global
    // options, goes under this one heading.
    for (CLI::Option* option : root.get_options()) option->group("Options (defaults from the saved settings)");
    const auto runners = AddRegisteredCommands(root);

    // "--port=" would take the next word as its value.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Only "--" words longer than two characters that end in '='. A bare "--" and "-x=" go on
        // to the parser.
        if (word.rfind("--", 0) == 0 && word.size() > 2 && word.back() == '=') {
            err << "tqrctl: " << word << " has no value (see tqrctl --help)\n";
            return kExitUsage;
        }
    }
    // Help and version requests arrive as exceptions derived from ParseError. They must be caught
    // before it, or they would be reported as usage errors.
    try {
        root.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << root.help();
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        return UsageFailure(root, e, err);
    }
    // The runner is found by pointer identity between the innermost named command and the app each
    // runner was registered with.
    const CLI::App* command = Deepest(root);
    const CliRunner* run = nullptr;
    for (const auto& [app, runner] : runners)
        if (app == command) run = &runner;
    if (!run) {
        // No command, or a group word alone ("tqrctl config").
        err << root.help();
        return kExitUsage;
    }

    CliContext ctx;
    ctx.out = &out;
    ctx.err = &err;
    ctx.root = &root;
    std::string settingsRefused;
    // A refused settings file is reported, but the command still runs on the defaults that
    // LoadCommSettings set.
    LoadCommSettings(ctx.settings, CommSettingsPath(), &settingsRefused);
    if (!settingsRefused.empty()) err << "tqrctl: " << settingsRefused << ": the saved port settings were not used\n";
    // A saved node outside 1..127 falls back to 1.
    ctx.node = ctx.settings.lastNode >= 1 && ctx.settings.lastNode <= 127 ? ctx.settings.lastNode : 1;
    if (root.count("--port")) ctx.settings.SetDevice(g.port);
    for (int b = 0; b < kBaudTableSize; ++b)
        if (root.count("--baud") && uint32_t(g.baud) == kBaudTable[b]) ctx.settings.baudIndex = b;
    for (int f = 0; f < 6; ++f)
        if (root.count("--format") && g.format == FormatFromCode(f).name) ctx.settings.formatCode = f;
    // Only --node can give 0 (broadcast); the saved node never does.
    if (root.count("--node")) ctx.node = g.node;
    ctx.offline = g.offline;
    ctx.logPath = g.log;
    ctx.halfDuplex = g.halfDuplex;
    ctx.timeoutMs = g.timeoutMs;
    ctx.yes = g.yes;

    // The traffic log and port are closed after every runner, whatever its result; the runner's
    // code is still returned.
    const int rc = (*run)(ctx);
    Engine().CloseTrafficLog();
    Engine().ClosePort();
    return rc;
}
