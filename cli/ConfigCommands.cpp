// Drive configuration from the command line: the commands structure of indexing
// firmware to and from a file, and restoring the drive's default parameters.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "comm/DriveProtocol.h"
#include "comm/Modbus.h"
#include "comm/SafeFile.h"
#include "config/DefaultsRestore.h"
#include "config/IndexTable.h"
#include "config/ObjectsConfig.h"
#include "model/CommandsStructure.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"

namespace {

constexpr const char* kStructUsage = "usage: struct read|write|compare FILE";

bool Confirm(CliContext& ctx, const std::string& question) {
    if (ctx.yes) return true;
    *ctx.out << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

std::string OneLine(std::string text) {
    for (std::size_t p; (p = text.find("\n\r")) != std::string::npos;) text.replace(p, 2, " ");
    return text;
}

// The checks of the commands-structure window: indexing firmware (unless offline), and
// a warning when the drive's indexing cycle is not on.
int CheckIndexingDrive(CliContext& ctx, uint8_t node) {
    if (ctx.offline) return kExitOk;
    if (ReadDriveFirmware(node) != 0) return ctx.DriveFailure(kNoConnectionMessage);
    if (FirmwareVersion.customizationNumber != kIndexingFirmware) return ctx.DriveFailure(OneLine(kFirmwareMismatchMessage));
    switch (CheckIndexingCycle(node)) {
        case IndexingCycle::ReadFailed: return ctx.DriveFailure(kNoConnectionMessage);
        case IndexingCycle::NotActive: {
            // The system code decides which advice fits the drive.
            std::string code;
            if (ReadObject(node, drive::kRegSystemCode, drive::kSystemCodeRegisters) == 0) {
                const char* text = reinterpret_cast<const char*>(Link().dataArea.data());
                code.assign(text, strnlen(text, 2 * drive::kSystemCodeRegisters));
            }
            *ctx.err << "Warning: " << OneLine(IndexingWarningText(IsTqrSeries(code))) << "\n";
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
    std::string text, error;
    if (ReadFileBounded(path, {kConfigFileMaxBytes, kConfigFileMaxLineChars}, text, error) != ReadFileStatus::Ok)
        return ctx.UsageError(error);
    auto content = ParseCommandsStructureFile(text, CommandsStructure, error);
    if (!content) return ctx.UsageError(path + ": " + error);
    if (!content->hasScales || content->commandLines < kCommandEntries) {
        if (ReadCommandsStructure(node) != 0) return ctx.DriveFailure(kReadStructFailed);
        content = ParseCommandsStructureFile(text, CommandsStructure, error);
    }
    const CommandsStructureRecord& r = content->record;
    if (const std::string problem = CommandsHeaderWriteProblem(r.WorkMode, r.NumCmds); forWrite && !problem.empty())
        return ctx.UsageError(path + ": " + problem);
    CommandsStructure = r;
    return kExitOk;
}

int Struct(CliContext& ctx, const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[0] != "read" && args[0] != "write" && args[0] != "compare"))
        return ctx.UsageError(kStructUsage);
    const std::string& action = args[0];
    const std::string& path = args[1];
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    if (int rc = CheckIndexingDrive(ctx, node); rc != kExitOk) return rc;

    if (action == "read") {
        if (ReadCommandsStructure(node) != 0) return ctx.DriveFailure(kReadStructFailed);
        std::string error;
        if (!SaveFileSafely(path, FormatCommandsStructureFile(CommandsStructure), error))
            return ctx.DriveFailure(error);
        *ctx.out << "Commands structure of node " << ctx.node << " saved to " << path << " ("
                 << CommandsStructure.NumCmds << " commands, " << kWorkModeNames[std::clamp(CommandsStructure.WorkMode, 0, 4)]
                 << ")\n";
        return kExitOk;
    }
    if (int rc = LoadStructFile(ctx, node, path, action == "write"); rc != kExitOk) return rc;
    if (action == "write") {
        if (WriteCommandsStructure(node) != 0) return ctx.DriveFailure(kWriteStructFailed);
        *ctx.out << "Commands structure written to node " << ctx.node
                 << " (not yet stored in non volatile RAM)\n";
        return kExitOk;
    }
    if (CompareCommandsStructure(node) != 0) return ctx.DriveFailure("Commands structure differs from " + path + "!");
    *ctx.out << "Commands structure equal to " << path << "\n";
    return kExitOk;
}

int Defaults(CliContext& ctx, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "restore" || args.size() > 2 ||
        (args.size() == 2 && args[1] != "--custom" && args[1] != "--factory"))
        return ctx.UsageError("usage: defaults restore [--custom|--factory]");
    const std::string choice = args.size() == 2 ? args[1] : std::string();
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    if (ReadDriveFirmware(node) != 0) return ctx.DriveFailure(kNoConnectionMessage);

    RestoreKind kind = RestoreKind::Default;
    std::string question;
    if (HasCustomDefaults(FirmwareVersion.customizationNumber)) {
        if (choice.empty())
            return ctx.UsageError("this drive keeps custom defaults: choose --custom or --factory");
        kind = choice == "--custom" ? RestoreKind::Custom : RestoreKind::Factory;
        question = kind == RestoreKind::Custom ? kRestoreCustomQuestion : kRestoreFactoryQuestion;
    } else {
        if (choice == "--custom")
            return ctx.UsageError("custom defaults need custom-defaults firmware (customization 13)");
        question = OneLine(kRestoreConfirmQuestion);
    }
    if (!Confirm(ctx, question)) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    const DriveCommandOutcome o = RunRestore(node, kind);
    if (o.status != DriveCommandOutcome::Succeeded) return ctx.DriveFailure(o.message);
    *ctx.out << o.message << "\n";
    return kExitOk;
}

const CliRegistrar kStruct{{"struct", "read|write|compare FILE",
                            "commands structure of indexing firmware to, from or against a file", Struct}};
const CliRegistrar kDefaults{{"defaults", "restore [--custom|--factory]",
                              "restore the drive's default parameters (asks first; --yes in scripts)", Defaults}};

}  // namespace
