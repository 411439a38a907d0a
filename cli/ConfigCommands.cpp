// Drive configuration from the command line: the commands structure of indexing
// firmware to and from a file, and restoring the drive's default parameters.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "comm/Modbus.h"
#include "common/SafeFile.h"
#include "config/DefaultsRestore.h"
#include "config/IndexTable.h"
#include "config/ObjectsConfig.h"
#include "drive/Registers.h"
#include "model/CommandsStructure.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"

namespace {

// The checks of the commands-structure window: indexing firmware (unless offline), and
// a warning when the drive's indexing cycle is not on.
int CheckIndexingDrive(CliContext& ctx, uint8_t node) {
    // With --offline every drive check is skipped and kExitOk is returned, so a struct command
    // goes straight on to its own transfer calls.
    if (ctx.offline) return kExitOk;
    // A nonzero return from ReadDriveFirmware is reported as no connection (exit 1).
    // FirmwareVersion is only looked at after this read has succeeded.
    if (ReadDriveFirmware(node) != 0) return ctx.DriveFailure(kNoConnectionMessage);
    if (FirmwareVersion.customizationNumber != kIndexingFirmware)
        return ctx.DriveFailure(LfCrAsSpace(kFirmwareMismatchMessage));
    // Only a failed read or wrong firmware stops the command. NotActive prints a warning on stderr
    // and still returns kExitOk, so the read, write or compare goes on.
    switch (CheckIndexingCycle(node)) {
        case IndexingCycle::ReadFailed: return ctx.DriveFailure(kNoConnectionMessage);
        case IndexingCycle::NotActive: {
            // The system code decides which advice fits the drive.
            std::string code;
            // The system code comes from the link's data area after the read. strnlen bounds it to
            // two bytes per register, so a code that fills the area without a terminating zero is
            // cut there. If the read fails, the warning is still printed.
            if (ReadObject(node, drive::kRegSystemCode, drive::kSystemCodeRegisters) == 0) {
                const char* text = reinterpret_cast<const char*>(Link().dataArea.data());
                code.assign(text, strnlen(text, 2 * drive::kSystemCodeRegisters));
            }
            *ctx.err << "Warning: " << LfCrAsSpace(IndexingWarningText(IsTqrSeries(code))) << "\n";
            break;
        }
        case IndexingCycle::Active: break;
    }
    return kExitOk;
}

// The file over the drive's own structure, so fields the file lacks (the analog scales
// of a configuration file) keep the drive's values. Only what goes to the drive must
// follow the window's rules; a compare takes the values as they are.
int LoadStructFile(CliContext& ctx, uint8_t node, const std::string& path, bool forWrite) {
    // ReadFileBounded caps both the file size and the line length. Any status other than Ok is a
    // usage error (exit 2), and this happens before anything is sent.
    std::string text, error;
    if (ReadFileBounded(path, {kConfigFileMaxBytes, kConfigFileMaxLineChars}, text, error) != ReadFileStatus::Ok)
        return ctx.UsageError(error);
    auto content = ParseCommandsStructureFile(text, CommandsStructure, error);
    if (!content) return ctx.UsageError(path + ": " + error);
    // The file is first parsed over the current CommandsStructure. If it lacks the scales or has
    // fewer than kCommandEntries command lines, the drive's structure is read into
    // CommandsStructure and the file is parsed again over it. The fields the file leaves out then
    // hold the drive's values.
    if (!content->hasScales || content->commandLines < kCommandEntries) {
        if (ReadCommandsStructure(node) != 0) return ctx.DriveFailure(kReadStructFailed);
        content = ParseCommandsStructureFile(text, CommandsStructure, error);
    }
    const CommandsStructureRecord& r = content->record;
    // The WorkMode and NumCmds rules are evaluated every time but only refuse when forWrite is
    // set. StructCompare passes false.
    if (const std::string problem = CommandsHeaderWriteProblem(r.WorkMode, r.NumCmds); forWrite && !problem.empty())
        return ctx.UsageError(path + ": " + problem);
    // CommandsStructure is the record that WriteCommandsStructure and CompareCommandsStructure
    // work on. It is replaced only after every check has passed.
    CommandsStructure = r;
    return kExitOk;
}

// Opens the link and checks the drive for every struct command.
int OpenIndexingDrive(CliContext& ctx) {
    if (!ctx.OpenLink()) return kExitDrive;
    return CheckIndexingDrive(ctx, uint8_t(ctx.node));
}

int StructRead(CliContext& ctx, const std::string& path) {
    // The code from OpenIndexingDrive is passed on as it is: kExitDrive when the port fails, or
    // the DriveFailure code of a check.
    if (int rc = OpenIndexingDrive(ctx); rc != kExitOk) return rc;
    if (ReadCommandsStructure(uint8_t(ctx.node)) != 0) return ctx.DriveFailure(kReadStructFailed);
    std::string error;
    if (!SaveFileSafely(path, FormatCommandsStructureFile(CommandsStructure), error)) return ctx.DriveFailure(error);
    *ctx.out << "Commands structure of node " << ctx.node << " saved to " << path << " ("
             << CommandsStructure.NumCmds << " commands, " << kWorkModeNames[std::clamp(CommandsStructure.WorkMode, 0, 4)]
             << ")\n";
    return kExitOk;
}

int StructWrite(CliContext& ctx, const std::string& path) {
    if (int rc = OpenIndexingDrive(ctx); rc != kExitOk) return rc;
    if (int rc = LoadStructFile(ctx, uint8_t(ctx.node), path, true); rc != kExitOk) return rc;
    // Writing only changes the drive's working copy, as the printed message says.
    if (WriteCommandsStructure(uint8_t(ctx.node)) != 0) return ctx.DriveFailure(kWriteStructFailed);
    *ctx.out << "Commands structure written to node " << ctx.node << " (not yet stored in non volatile RAM)\n";
    return kExitOk;
}

int StructCompare(CliContext& ctx, const std::string& path) {
    if (int rc = OpenIndexingDrive(ctx); rc != kExitOk) return rc;
    if (int rc = LoadStructFile(ctx, uint8_t(ctx.node), path, false); rc != kExitOk) return rc;
    // A nonzero result of CompareCommandsStructure is reported as a difference. It takes exit 1,
    // the same code as a drive failure.
    if (CompareCommandsStructure(uint8_t(ctx.node)) != 0)
        return ctx.DriveFailure("Commands structure differs from " + path + "!");
    *ctx.out << "Commands structure equal to " << path << "\n";
    return kExitOk;
}

void StructFile(CliCommand& cmd, std::string& path) {
    cmd.Text("FILE", path, "commands-structure file")->required();
}

struct RestoreArgs {
    bool custom = false;
    bool factory = false;
};

void DefaultsRestoreArguments(CliCommand& cmd, RestoreArgs& a) {
    auto* custom = cmd.Flag("--custom", a.custom, "the custom defaults (custom-defaults firmware)");
    // excludes makes CLI11 refuse --custom together with --factory while parsing, so
    // DefaultsRestore sees at most one of them set.
    cmd.Flag("--factory", a.factory, "the factory defaults (custom-defaults firmware)")->excludes(custom);
}

int DefaultsRestore(CliContext& ctx, const RestoreArgs& a) {
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    if (ReadDriveFirmware(node) != 0) return ctx.DriveFailure(kNoConnectionMessage);

    RestoreKind kind = RestoreKind::Default;
    std::string question;
    // On firmware that keeps custom defaults, one of the two flags must be given. On other
    // firmware --custom is refused, while --factory is accepted and the kind stays Default.
    if (HasCustomDefaults(FirmwareVersion.customizationNumber)) {
        if (!a.custom && !a.factory)
            return ctx.UsageError("this drive keeps custom defaults: choose --custom or --factory");
        kind = a.custom ? RestoreKind::Custom : RestoreKind::Factory;
        question = kind == RestoreKind::Custom ? kRestoreCustomQuestion : kRestoreFactoryQuestion;
    } else {
        if (a.custom) return ctx.UsageError("custom defaults need custom-defaults firmware (customization 13)");
        question = LfCrAsSpace(kRestoreConfirmQuestion);
    }
    // Under --yes, Confirm answers yes by itself. A "no" answer returns kExitDrive, not a usage
    // error.
    if (!ctx.Confirm(question)) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    const DriveCommandOutcome o = RunRestore(node, kind);
    // RunRestore's message goes to stdout when it succeeded and through DriveFailure otherwise.
    if (o.status != DriveCommandOutcome::Succeeded) return ctx.DriveFailure(o.message);
    *ctx.out << o.message << "\n";
    return kExitOk;
}

const CliRegistrar kStruct{"struct", "commands structure of indexing firmware to, from or against a file"};
const CliRegistrar kStructRead{"struct read", "save the drive's commands structure to a file", StructFile, StructRead};
const CliRegistrar kStructWrite{"struct write", "write a file's commands structure to the drive (not stored)",
                                StructFile, StructWrite};
const CliRegistrar kStructCompare{"struct compare", "compare the drive's commands structure with a file", StructFile,
                                  StructCompare};
const CliRegistrar kDefaults{"defaults", "the drive's default parameters"};
const CliRegistrar kDefaultsRestore{"defaults restore",
                                    "restore the drive's default parameters (asks first; --yes in scripts)",
                                    DefaultsRestoreArguments, DefaultsRestore};

}  // namespace
