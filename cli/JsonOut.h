#pragma once
// --json: a command that reports prints one JSON document on stdout instead of its text,
// for production-line scripts. The text output stays as it is without the flag.
//
// Giving a command --json takes two steps:
//   1. register it with CliOutput::TextOrJson as the last argument:
//          const CliRegistrar kStatus{"status", "...", Status, CliOutput::TextOrJson};
//   2. in the handler, after the drive has answered, build the document and print it:
//          if (ctx.json) {
//              Json doc;
//              doc["status_word"] = DriveStatus;
//              return PrintJson(ctx, doc);
//          }
// Failures need nothing: the handler reports them as usual (ctx.DriveFailure,
// ctx.UsageError, or its own text on ctx.err) and main turns what went to stderr into
// {"error": "...", "exit": N} when no document was printed (with "cause", the link failure's
// key, when the drive or the line failed). A handler that fails after
// printing its document (some objects unread) keeps its exit code.
#include <nlohmann/json.hpp>

#include <memory>
#include <streambuf>
#include <string>

#include "cli/Cli.h"

// Keys keep the order they are set in, as a reader of the output expects.
using Json = nlohmann::ordered_json;

// Prints the document on ctx.out (indented, one line end) and returns kExitOk.
int PrintJson(CliContext& ctx, const Json& doc);

// While a --json command runs: stderr is copied, so that a command that printed no
// document still gives one with what it wrote there.
class JsonFailureReport {
public:
    explicit JsonFailureReport(CliContext& ctx);
    ~JsonFailureReport();
    // The document {"error": ..., "exit": rc} when the command printed none.
    void Finish(int rc);
    JsonFailureReport(const JsonFailureReport&) = delete;
    JsonFailureReport& operator=(const JsonFailureReport&) = delete;

private:
    class Copy;
    CliContext& ctx_;
    std::ostream* const err_;
    std::unique_ptr<Copy> copy_;
    std::unique_ptr<std::ostream> stream_;
};
