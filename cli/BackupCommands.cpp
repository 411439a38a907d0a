// Bus backup and restore: every drive of the bus into a folder, and back.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/ProgressPrinter.h"
#include "common/Platform.h"
#include "config/BusBackup.h"

namespace {

struct BackupArgs {
    std::string folder;
    std::string nodes;
    bool dryRun = false;
    bool force = false;
};

// The validator passes when ParseNodeList accepts the text; otherwise the parser's error text
// becomes the CLI error. For CLI11 an empty string means valid.
CLI::Validator NodeListCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::string error;
            return ParseNodeList(text, error) ? "" : error;
        },
        "LIST", "NODELIST");
}

void Folder(CliCommand& cmd, BackupArgs& a, const char* help) {
    cmd.Text("DIR", a.folder, help)->required();
    cmd.Text("--nodes", a.nodes, "only these nodes, e.g. 1-10,15")->check(NodeListCheck());
}

void BackupArguments(CliCommand& cmd, BackupArgs& a) {
    Folder(cmd, a, "the folder to save into (created when missing; refused when it holds a backup, unless --yes)");
}

void RestoreArguments(CliCommand& cmd, BackupArgs& a) {
    Folder(cmd, a, "the folder of a bus backup");
    cmd.Flag("--dry-run", a.dryRun, "only compare the drives with the backup and report");
    cmd.Flag("--force", a.force, "restore a drive whose serial number or firmware family differs");
}

// An empty --nodes gives an empty list. A list that fails to parse also gives an empty list,
// though the validator has already refused such text.
std::vector<int> Nodes(const BackupArgs& a) {
    std::string error;
    return a.nodes.empty() ? std::vector<int>{} : ParseNodeList(a.nodes, error).value_or(std::vector<int>{});
}

// On a terminal a progress bar on stderr; in a script nothing.
struct CliProgress {
    // The terminal test is on stdout, but the bar is drawn on stderr.
    explicit CliProgress(CliContext& ctx) {
        if (platform::StdoutIsTerminal()) printer = std::make_unique<ProgressPrinter>(*ctx.err);
    }
    // Without a printer, report stays empty. The lambda captures this, so the CliProgress must
    // outlive every use of the returned progress; in Backup and Restore it is a local that
    // outlives the bus run.
    OperationProgress Progress() {
        OperationProgress p;
        if (printer)
            p.report = [this](int done, int total, const std::string& what) { return printer->Step(done, total, what); };
        return p;
    }
    void Finish() {
        if (printer) printer->Finish();
    }
    std::unique_ptr<ProgressPrinter> printer;
};

void PrintDrives(CliContext& ctx, const BusRunReport& report) {
    *ctx.out << "Node  Outcome    Identity\n";
    for (const BusDriveResult& d : report.drives) {
        char line[64];
        // The node is right-aligned in four columns and the outcome left-aligned in nine, so the
        // rows line up under the header.
        std::snprintf(line, sizeof line, "%4d  %-9s  ", d.node, OutcomeName(d.outcome));
        *ctx.out << line << IdentityText(d.identity) << "\n";
        for (const BackupFile& f : d.files) *ctx.out << "      file: " << f.name << "\n";
        if (!d.reason.empty()) *ctx.out << "      " << d.reason << "\n";
        for (const std::string& detail : d.details) *ctx.out << "      " << detail << "\n";
    }
}

// The error text goes to stderr first; with no drives there is no summary line and the drive exit
// code is returned. Three drives with one failing print "3 drives found, 1 not". The exit code
// comes from AnyFailure, not from this count.
int Summary(CliContext& ctx, const BusRunReport& report, const char* what) {
    int failing = 0;
    for (const BusDriveResult& d : report.drives) failing += OutcomeIsFailure(d.outcome) ? 1 : 0;
    if (!report.error.empty()) *ctx.err << report.error << "\n";
    if (report.drives.empty()) return kExitDrive;
    *ctx.out << report.drives.size() << " drive" << (report.drives.size() == 1 ? "" : "s") << " " << what;
    if (failing) *ctx.out << ", " << failing << " not";
    *ctx.out << "\n";
    return report.AnyFailure() ? kExitDrive : kExitOk;
}

int Backup(CliContext& ctx, const BackupArgs& a) {
    // An existing backup is refused before the link is opened, unless --yes is given; --yes also
    // sets replace.
    if (FolderHoldsBackup(a.folder) && !ctx.yes)
        return ctx.UsageError(a.folder + " already holds a backup: give another folder, or --yes to replace it");
    if (!ctx.OpenLink()) return kExitDrive;
    CliProgress progress(ctx);
    BackupOptions options;
    options.nodes = Nodes(a);
    options.replace = ctx.yes;
    options.bitRate = ctx.settings.BaudRate();
    options.progress = progress.Progress();
    const BusRunReport report = BackupBus(a.folder, options);
    // The bar is finished before the table is printed, so the two outputs do not mix.
    progress.Finish();
    if (report.refused) return ctx.UsageError(report.error);
    PrintDrives(ctx, report);
    if (report.manifestWritten) *ctx.out << "Manifest: " << report.manifestPath << "\n";
    return Summary(ctx, report, "found");
}

int Restore(CliContext& ctx, const BackupArgs& a) {
    // The whole backup is checked before the link is even opened.
    std::string error;
    const auto backup = ReadBackup(a.folder, error);
    if (!backup) return ctx.UsageError(error);
    // Nodes asked for with --nodes but missing from the backup are refused before any question or
    // link.
    if (const std::string missing = MissingNodesText(*backup, Nodes(a), a.folder); !missing.empty())
        return ctx.UsageError(missing);
    // A dry run only compares, so it skips the confirmation.
    if (!a.dryRun && !ctx.Confirm("Send, store and reset every drive that differs from the backup in " + a.folder + "?")) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    if (!ctx.OpenLink()) return kExitDrive;
    CliProgress progress(ctx);
    RestoreOptions options;
    options.nodes = Nodes(a);
    options.dryRun = a.dryRun;
    options.force = a.force;
    options.progress = progress.Progress();
    const BusRunReport report = RestoreBus(a.folder, options);
    progress.Finish();
    if (report.refused) return ctx.UsageError(report.error);
    PrintDrives(ctx, report);
    return Summary(ctx, report, a.dryRun ? "compared" : "in the backup");
}

const CliRegistrar kBackup{"backup", "save every drive of the bus (identity, configuration, commands structure) into DIR",
                           BackupArguments, Backup};
const CliRegistrar kRestore{"restore",
                            "put a bus backup back: each drive that differs is sent, stored and reset (asks first)",
                            RestoreArguments, Restore};

}  // namespace
