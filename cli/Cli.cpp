/*
 * Implements the shared command-line context and argument handling: opening the link with the
 * context's settings, turning failures into exit codes, asking for confirmation, parsing decimal
 * or hex numbers, and declaring checked arguments. Commands are registered by CliRegistrar objects
 * during static initialization. AddRegisteredCommands then builds the subcommand tree from the
 * registry and returns each runnable command with its runner. It also records the runnable
 * commands, which the help formatter reads to decide which rows to list. Small helpers flatten
 * line breaks and print bytes in hex.
 */
#include "cli/Cli.h"

#include "comm/Modbus.h"
#include "comm/OrderOutcome.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include "cli/JsonOut.h"
#include "comm/Modbus.h"

// Sets up the link from the context, then opens the traffic log if asked, then the port. A log
// failure stops before the port is touched, and offline mode stops after the log.
bool CliContext::OpenLink() {
    LinkState& link = Link();
    link.interCharTimeoutMs = kInterCharTimeoutMs;
    link.offline = offline ? 1 : 0;
    link.nodeId = node;
    // A Modbus TCP gateway hands over whole replies: there is no local echo to discard.
    link.echoSuppression = halfDuplex && settings.DevicePath().rfind("modbus-tcp://", 0) != 0 ? 1 : 0;
    // A timeout of zero or less keeps the link's current response timeout.
    if (timeoutMs > 0) link.responseTimeoutMs = timeoutMs;
    if (!logPath.empty() && !::Engine().OpenTrafficLog(logPath)) {
        *err << "Error Opening Log File! (" << logPath << ")\n";
        return false;
    }
    if (offline) return true;
    if (::Engine().OpenPort(settings) != 0) {
        *err << "Error Opening COM Port! " << SerialPort().LastErrorText() << "\n";
        return false;
    }
    return true;
}

ModbusEngine& CliContext::Engine() { return ::Engine(); }

// When the outcome of the last exchange is unknown, one combined text naming the node is printed.
// Otherwise the message is printed, followed by the link's reason when there is one.
int CliContext::DriveFailure(const std::string& message) {
    const LinkState& link = Link();
    if (link.lastFailure == LinkFailure::OutcomeUnknown) {
        *err << ExchangeFailureText(message, uint8_t(node)) << "\n";
        return kExitDrive;
    }
    *err << message << "\n";
    // Why the last exchange failed: the drive's own answer when it refused, or what the
    // line did (no answer, a garbled reply, the port lost).
    if (link.lastFailure != LinkFailure::None) *err << "tqrctl: " << LinkFailureText(link) << "\n";
    return kExitDrive;
}

int CliContext::UsageError(const std::string& message) {
    (err ? *err : std::cerr) << "tqrctl: " << message << "\n";
    return kExitUsage;
}

// --yes skips the question. End of input counts as no, and only "y", "Y", "yes" or "Yes" exactly
// count as yes, so "y " with a trailing space is refused.
bool CliContext::Confirm(const std::string& question) {
    if (yes) return true;
    *out << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

// ---- numbers ---------------------------------------------------------------------------

std::optional<long long> ParseCliNumber(const std::string& text) {
    // The three forms are exclusive: "0x1A" and "1AH" both give 26, and "-12" gives -12. A minus
    // sign with hex, as in "-0x1A", fails on its non-digit characters.
    std::string digits = text;
    int base = 10;
    bool negative = false;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.erase(0, 2);
        base = 16;
    } else if (!digits.empty() && (digits.back() == 'H' || digits.back() == 'h')) {
        digits.pop_back();
        base = 16;
    } else if (!digits.empty() && digits[0] == '-') {
        digits.erase(0, 1);
        negative = true;
    }
    // More digits than any range here needs, and the sum stays far from overflow.
    if (digits.empty() || digits.size() > (base == 10 ? 18u : 15u)) return std::nullopt;
    long long value = 0;
    for (char c : digits) {
        const auto u = static_cast<unsigned char>(c);
        if (base == 10 ? !std::isdigit(u) : !std::isxdigit(u)) return std::nullopt;
        // Digits map to 0..9; hex letters of either case map to 10..15.
        value = value * base + (std::isdigit(u) ? c - '0' : std::toupper(u) - 'A' + 10);
    }
    return negative ? -value : value;
}

CLI::Validator CliNumber(long long lo, long long hi) {
    auto check = [lo, hi](std::string& text) -> std::string {
        const auto value = ParseCliNumber(text);
        if (!value || *value < lo || *value > hi) {
            return "not a number " + std::to_string(lo) + ".." + std::to_string(hi) +
                   " (decimal, or hex as 0x1A or 1AH): " + text;
        }
        // The accepted text is rewritten in decimal, so "1AH" reaches the integer target as "26".
        text = std::to_string(*value);
        return {};
    };
    return CLI::Validator(check, "", "NUMBER");
}

// ---- declaring arguments --------------------------------------------------------------------

std::string CliCommand::ValueName(const std::string& name, const char* valueName) {
    // Only options starting with '-' get a value name; positionals get none, so usage shows just
    // their name.
    return name.rfind('-', 0) == 0 ? valueName : "";
}

namespace {

// An empty word is never a name, a file or a value.
const CLI::Validator kNotEmpty(
    [](std::string& text) { return text.empty() ? std::string("must not be an empty text") : std::string(); }, "",
    "NOT_EMPTY");

}  // namespace

CLI::Option* CliCommand::Text(const std::string& name, std::string& target, const std::string& help) {
    return app_.add_option(name, target, help)->check(kNotEmpty)->type_name(ValueName(name, "TEXT"));
}

CLI::Option* CliCommand::Texts(const std::string& name, std::vector<std::string>& target, const std::string& help) {
    return app_.add_option(name, target, help)->check(kNotEmpty)->type_name(ValueName(name, "TEXT"));
}

CLI::Option* CliCommand::Choice(const std::string& name, std::string& target, const std::vector<std::string>& choices,
                                const std::string& help) {
    std::string names;
    // Choices joined with '|' serve both as the error text and as the value name.
    for (const auto& c : choices) names += (names.empty() ? "" : "|") + c;
    auto check = [choices, names](std::string& text) -> std::string {
        if (std::find(choices.begin(), choices.end(), text) != choices.end()) return {};
        return "must be " + names + ": " + text;
    };
    return app_.add_option(name, target, help)
        ->check(CLI::Validator(check, "", "CHOICE"))
        ->type_name(ValueName(name, names.c_str()));
}

CLI::Option* CliCommand::Flag(const std::string& name, bool& target, const std::string& help) {
    return app_.add_flag(name, target, help);
}

// ---- the registry ---------------------------------------------------------------------------

namespace {

// One registered path with its summary, output kind and declare function.
struct Registered {
    std::string path;
    std::string summary;
    CliOutput output = CliOutput::Text;
    std::function<CliRunner(CliCommand&)> declare;  // empty for a group word
};

// A function-local static lets registrars in any file add entries during static initialization,
// whatever the order of the files.
std::vector<Registered>& Registry() {
    static std::vector<Registered> commands;
    return commands;
}

std::vector<std::string> Words(const std::string& path) {
    std::istringstream in(path);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

void CliRegistrar::Add(std::string path, std::string summary, CliOutput output,
                       std::function<CliRunner(CliCommand&)> declare) {
    Registry().push_back({std::move(path), std::move(summary), output, std::move(declare)});
}

CliRegistrar::CliRegistrar(std::string path, std::string summary, int (*run)(CliContext&), CliOutput output) {
    // The declare function ignores the command and returns the plain function as the runner.
    Add(std::move(path), std::move(summary), output, [run](CliCommand&) -> CliRunner { return run; });
}

CliRegistrar::CliRegistrar(std::string path, std::string summary) {
    // No declare function, so AddRegisteredCommands gives this path a description but no runner.
    Add(std::move(path), std::move(summary), CliOutput::Text, nullptr);
}

namespace {
// Commands that run something; one may also group others ("errors" and "errors clear").
std::vector<const CLI::App*>& RunnableCommands() {
    static std::vector<const CLI::App*> apps;
    return apps;
}
}  // namespace

std::vector<std::pair<const CLI::App*, CliRunner>> AddRegisteredCommands(CLI::App& root) {
    RunnableCommands().clear();  // a second command table in the same process (tests)
    // Sorting a copy leaves the registry's own order untouched.
    auto commands = Registry();
    // Shorter paths first: a group's description is set before its commands are added.
    std::stable_sort(commands.begin(), commands.end(),
                     [](const Registered& a, const Registered& b) { return Words(a.path) < Words(b.path); });
    std::vector<std::pair<const CLI::App*, CliRunner>> runners;
    for (const Registered& r : commands) {
        CLI::App* app = &root;
        for (const std::string& word : Words(r.path)) {
            CLI::App* sub = nullptr;
            try {
                // get_subcommand throws OptionNotFound for a word not yet added, and the word is
                // then created. A command path therefore also creates any missing group words
                // above it.
                sub = app->get_subcommand(word);
            } catch (const CLI::OptionNotFound&) {
                sub = app->add_subcommand(word);
            }
            app = sub;
        }
        app->description(r.summary);
        if (r.declare) {
            CliCommand cmd(*app);
            CliRunner run = r.declare(cmd);
            if (r.output == CliOutput::TextOrJson) {
                // The flag is bound by reference; the shared_ptr keeps its bool alive inside the
                // runner, which reads it when the command runs.
                auto json = std::make_shared<bool>(false);
                cmd.Flag("--json", *json, "print one JSON document instead of the text");
                run = [run, json](CliContext& ctx) {
                    ctx.json = *json;
                    if (!ctx.json) return run(ctx);
                    // The report is created before the run and given its exit code afterwards.
                    JsonFailureReport report(ctx);
                    const int rc = run(ctx);
                    report.Finish(rc);
                    return rc;
                };
            }
            runners.emplace_back(app, std::move(run));
            RunnableCommands().push_back(app);
        }
    }
    return runners;
}

// ---- help -----------------------------------------------------------------------------------

namespace {

class HelpFormatter : public CLI::Formatter {
public:
    // Usage line first, then what the command does, its arguments and options, and
    // the commands below it.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        std::string help = make_usage(app, name) + make_description(app) + make_positionals(app) +
                           make_groups(app, mode) + make_subcommands(app, mode);
        return help + "\n" + make_footer(app);
    }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = "Usage: tqrctl [options]";
        if (app->get_parent()) {
            // Drops the first word of name, keeping the space before the rest of the path.
            usage += name.substr(name.find(' '));
            const std::string args = Arguments(app);
            if (!args.empty()) usage += " " + args;
        }
        if (!app->get_subcommands({}).empty()) usage += " COMMAND [ARGS...]";
        return usage + "\n";
    }

    // Every command below app with its arguments, as a table (a group lists the
    // commands of its groups too, so the root's help shows them all).
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode) const override {
        std::vector<std::pair<std::string, std::string>> rows;
        Collect(app, "", rows);
        if (rows.empty()) return {};
        std::string out = "\nCommands:\n";
        for (const auto& [head, summary] : rows) {
            out += "  " + head;
            // A head shorter than 30 characters is padded to 30. A longer head puts its summary on
            // the next line, indented to the same column.
            out += head.size() < 30 ? std::string(30 - head.size(), ' ') : "\n  " + std::string(30, ' ');
            out += summary + "\n";
        }
        return out;
    }

    std::string make_footer(const CLI::App* app) const override {
        if (!app->get_parent()) return "Numbers are decimal unless written in hex: 0x1A or 1AH.\n";
        return "Global options (--port, --node, --timeout, ...): see tqrctl --help.\n";
    }

private:
    static void Collect(const CLI::App* app, const std::string& prefix,
                        std::vector<std::pair<std::string, std::string>>& rows) {
        auto subs = app->get_subcommands({});
        // Each level is sorted by name, so the rows do not depend on registration order.
        std::sort(subs.begin(), subs.end(), [](auto* a, auto* b) { return a->get_name() < b->get_name(); });
        for (const CLI::App* sub : subs) {
            const std::string path = prefix + sub->get_name();
            const auto& runnable = RunnableCommands();
            // Group-only words get no row of their own, but their children are still collected.
            if (std::find(runnable.begin(), runnable.end(), sub) != runnable.end()) {
                const std::string args = Arguments(sub);
                rows.emplace_back(path + (args.empty() ? "" : " " + args), sub->get_description());
            }
            if (!sub->get_subcommands({}).empty()) Collect(sub, path + " ", rows);
        }
    }

    // "FILE [COUNT] [--from N] [--verify]": positionals in order, then the options.
    static std::string Arguments(const CLI::App* app) {
        std::string text;
        auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
        // Positionals are listed in order, with "..." for several values and brackets when
        // optional.
        for (const CLI::Option* opt : app->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
            std::string name = opt->get_name(true, false);
            if (opt->get_expected_max() > 1) name += "...";
            add(opt->get_required() ? name : "[" + name + "]");
        }
        for (const CLI::Option* opt : app->get_options([app](const CLI::Option* o) {
                 // The help options are left out of every argument list.
                 return o->nonpositional() && o != app->get_help_ptr() && o != app->get_help_all_ptr();
             })) {
            std::string name = opt->get_name(false, false);
            if (!opt->get_type_name().empty()) name += " " + opt->get_type_name();
            add(opt->get_required() ? name : "[" + name + "]");
        }
        return text;
    }
};

}  // namespace

std::shared_ptr<CLI::FormatterBase> CliHelpFormatter() { return std::make_shared<HelpFormatter>(); }

std::string LfCrAsSpace(std::string text) {
    // Only the two-character sequence "\n\r" becomes one space; "\r\n" is left as it is.
    for (std::size_t p; (p = text.find("\n\r")) != std::string::npos;) text.replace(p, 2, " ");
    return text;
}

std::string BreaksAsSpaces(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string HexBytes(const uint8_t* bytes, std::size_t count) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < count; ++i) {
        // The first byte has no leading space, so {0x01, 0xAB} gives "01 AB". buf holds " XX" and
        // its terminator.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}
