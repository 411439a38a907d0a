// The motor's electrical parameters and the drive's program blocks: the same core
// operations as the motor parameters and program block windows.
#include <cstdio>
#include <cstring>

#include "cli/Cli.h"
#include "cli/JsonOut.h"
#include "comm/Modbus.h"
#include "common/SafeFile.h"
#include "drive/Registers.h"
#include "model/Connection.h"
#include "operate/MotorParams.h"
#include "operate/ProgramMemory.h"

namespace {

// The drive's firmware version text (0x4088); nothing when it cannot be read.
std::optional<std::string> FirmwareText(uint8_t node) {
    if (ReadObject(node, drive::kRegFirmwareText, drive::kFirmwareTextRegisters) != 0) return std::nullopt;
    // The firmware text arrives in the link's data area, two bytes per register.
    const char* text = reinterpret_cast<const char*>(Link().dataArea.data());
    // Length stops at the first NUL but never exceeds two bytes per register read, so text without
    // a terminator stays bounded.
    return std::string(text, strnlen(text, std::size_t(2 * drive::kFirmwareTextRegisters)));
}

int NeedsNode(CliContext& ctx) {
    // Callers use the result as a condition, which relies on kExitOk being zero.
    return ctx.node < 1 ? ctx.UsageError("this command needs a node of 1..127") : kExitOk;
}

int MotorGet(CliContext& ctx) {
    if (int rc = NeedsNode(ctx)) return rc;
    if (!ctx.OpenLink()) return kExitDrive;
    // Resistance and inductance are read separately. Whatever was read is printed even if the
    // other part failed, and any failure makes the exit kExitDrive.
    const MotorReading m = ReadMotorParameters(uint8_t(ctx.node));
    if (ctx.json) {
        // In JSON mode the failures go to the error stream before the document, and missing values
        // are null.
        for (const auto& failure : m.failures) *ctx.err << failure << "\n";
        Json doc;
        doc["motor_r_mohm"] = m.r ? Json(*m.r) : Json(nullptr);
        doc["motor_l_uh"] = m.l ? Json(*m.l) : Json(nullptr);
        PrintJson(ctx, doc);
        return m.failures.empty() ? kExitOk : kExitDrive;
    }
    if (m.r) *ctx.out << "Motor_R: " << *m.r << " mOhm\n";
    if (m.l) *ctx.out << "Motor_L: " << *m.l << " uH\n";
    for (const auto& failure : m.failures) *ctx.err << failure << "\n";
    return m.failures.empty() ? kExitOk : kExitDrive;
}

struct MotorSetArgs {
    std::string r;
    std::string l;
};

void MotorSetArguments(CliCommand& cmd, MotorSetArgs& a) {
    cmd.Text("R", a.r, "phase resistance in milliohm (50-250000)")->required();
    cmd.Text("L", a.l, "phase inductance in microhenry (100-100000)")->required();
}

int MotorSet(CliContext& ctx, const MotorSetArgs& a) {
    if (int rc = NeedsNode(ctx)) return rc;
    // The window's range check and messages; numbers as tqrctl takes them.
    auto decimal = [](const std::string& text) {
        const auto v = ParseCliNumber(text);
        return v ? std::to_string(*v) : std::string("-");
    };
    int32_t r = 0, l = 0;
    // The range check runs before the link opens, so bad values never touch the drive.
    if (const auto refused = CheckMotorParameters(decimal(a.r), decimal(a.l), r, l)) return ctx.UsageError(*refused);
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    const auto firmware = FirmwareText(node);
    if (!firmware) return ctx.DriveFailure("Unable to get firmware version!");
    FirmwareVersionRecord version;
    // The version is parsed from the firmware text read above. That same text later decides
    // whether an unlock is needed.
    ParseFirmwareVersion(firmware->c_str(), firmware->size(), version);
    // Firmware with major version 2 or lower is refused unless the offline flag is set.
    if (version.major <= 2 && !ctx.offline) return ctx.DriveFailure(motormsg::kTooOld);
    if (!ctx.Confirm(motormsg::kQuestion)) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    // Only after confirmation are both values written in one call.
    if (const auto failure = WriteMotorParameters(node, r, l, NeedsMotorUnlock(*firmware)))
        return ctx.DriveFailure(*failure);
    *ctx.out << motormsg::kWritten << "\n";
    return kExitOk;
}

struct ProgramArgs {
    std::string file;
    // -1 is never a valid context. ProgramWriteArguments stores it before --context is declared,
    // so an omitted option leaves -1.
    int context = 0;  // program write: -1 = the one the file's header names
    std::string blocks;
    bool force = false;
};

void ProgramReadArguments(CliCommand& cmd, ProgramArgs& a) {
    cmd.Text("FILE", a.file, "backup file: one line per block, NN: and 32 words in hexadecimal")->required();
    cmd.Number("--context", a.context, 0, drive::kProgramContexts - 1, "program context (default 0)");
    cmd.Text("--blocks", a.blocks, "blocks A-B or one block N (default 0-21)");
}

void ProgramWriteArguments(CliCommand& cmd, ProgramArgs& a) {
    a.context = -1;
    cmd.Text("FILE", a.file, "backup file written by program read")->required();
    cmd.Number("--context", a.context, 0, drive::kProgramContexts - 1,
               "program context (default: the one the file's header names)");
    cmd.Flag("--force", a.force, "write to --context even when the file was read from another context");
}

// The context a backup goes back to: the one it came from. Another one only when asked
// for with --force, so that a backup of one context never replaces the main program by
// a default. Nothing when it is refused (`why` says why).
std::optional<int> WriteContext(const ProgramArgs& a, const ProgramFile& file, std::string& why) {
    // Traces: no --context and a header of 3 gives 3. No --context and no header is refused.
    // --context 2 with a header of 3 is refused without --force and gives 2 with it. --context 2
    // with no header gives 2.
    if (a.context < 0) {
        if (file.context) return file.context;
        why = a.file + " does not say which context its blocks came from: give --context";
        return std::nullopt;
    }
    if (file.context && *file.context != a.context && !a.force) {
        why = a.file + " holds blocks of context " + std::to_string(*file.context) + ", not " +
              std::to_string(a.context) + ": add --force to write them to context " + std::to_string(a.context);
        return std::nullopt;
    }
    return a.context;
}

// "A-B" or "N", each 0-21 and A <= B.
std::optional<std::vector<int>> ParseBlocks(const std::string& text) {
    // An empty text means every block, from 0 to kProgramBlocks - 1.
    if (text.empty()) return BlockRange(0, drive::kProgramBlocks - 1);
    const std::size_t dash = text.find('-');
    const auto first = ParseCliNumber(text.substr(0, dash));
    // Without a dash the single number is both ends: "5" gives {5}, and "3-7" gives 3 through 7.
    const auto last = dash == std::string::npos ? first : ParseCliNumber(text.substr(dash + 1));
    // Because first must not exceed last, checking first >= 0 and last < kProgramBlocks bounds
    // both ends. "7-3" is refused.
    if (!first || !last || *first < 0 || *last >= drive::kProgramBlocks || *first > *last) return std::nullopt;
    return BlockRange(int(*first), int(*last));
}

int ReportProgramTransfer(CliContext& ctx, const ProgramTransfer& t, const char* verb) {
    if (t.ok()) return kExitOk;
    std::string done;
    if (!t.blocks.empty())
        done = " (blocks " + std::to_string(t.blocks.front()) + "-" + std::to_string(t.blocks.back()) + " " + verb + ")";
    return ctx.DriveFailure(t.message + done);
}

int ProgramRead(CliContext& ctx, const ProgramArgs& a) {
    if (int rc = NeedsNode(ctx)) return rc;
    // Blocks are parsed before the link opens, so a bad --blocks never touches the drive.
    const auto blocks = ParseBlocks(a.blocks);
    if (!blocks) return ctx.UsageError("--blocks takes A-B or N with blocks 0 to 21: " + a.blocks);
    if (!ctx.OpenLink()) return kExitDrive;
    ProgramBuffer buffer{};
    const ProgramTransfer t = ReadProgramBlocks(uint8_t(ctx.node), a.context, *blocks, buffer);
    // The file is written only after every requested block was read, and the context is recorded
    // in its header.
    if (!t.ok()) return ReportProgramTransfer(ctx, t, "read, nothing saved");
    std::string error;
    if (!SaveFileSafely(a.file, FormatProgramFile(a.context, buffer, *blocks), error)) return ctx.DriveFailure(error);
    *ctx.out << blocks->size() << " blocks of context " << a.context << " saved in " << a.file << "\n";
    return kExitOk;
}

int ProgramWrite(CliContext& ctx, const ProgramArgs& a) {
    if (int rc = NeedsNode(ctx)) return rc;
    std::string text, error;
    // File and parse problems are usage errors, and the target context is settled before the link
    // opens.
    if (ReadFileBounded(a.file, {}, text, error) != ReadFileStatus::Ok) return ctx.UsageError(error);
    const ProgramFile file = ParseProgramFile(text);
    if (!file.error.empty()) return ctx.UsageError(a.file + ": " + file.error);
    const std::optional<int> context = WriteContext(a, file, error);
    if (!context) return ctx.UsageError(error);
    if (!ctx.OpenLink()) return kExitDrive;
    // Confirmation names the block count and the target context. It comes after the link opens but
    // before anything is written.
    if (!ctx.Confirm("Write " + std::to_string(file.blocks.size()) + " program blocks to context " +
                     std::to_string(*context) + " of the drive? The drive's program there is replaced.")) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    const ProgramTransfer t = WriteProgramBlocks(uint8_t(ctx.node), *context, file.blocks, file.buffer);
    if (int rc = ReportProgramTransfer(ctx, t, "written")) return rc;
    *ctx.out << file.blocks.size() << " blocks written to context " << *context << "\n";
    return kExitOk;
}

// Group entry without a handler. "motor get" and "motor set" share its first word.
const CliRegistrar kMotor{"motor", "the motor's phase resistance and inductance"};
const CliRegistrar kMotorGet{"motor get", "print Motor_R (mOhm) and Motor_L (uH)", MotorGet,
                              CliOutput::TextOrJson};
const CliRegistrar kMotorSet{"motor set", "write Motor_R and Motor_L, active at the next switch-on (asks; --yes)",
                             MotorSetArguments, MotorSet};
// Group entry without a handler. "program read" and "program write" share its first word.
const CliRegistrar kProgram{"program", "backup and restore of the drive's program blocks"};
const CliRegistrar kProgramRead{"program read", "read program blocks of a context into a file", ProgramReadArguments,
                                ProgramRead};
const CliRegistrar kProgramWrite{"program write", "write the blocks of a file to a context (asks; --yes)",
                                 ProgramWriteArguments, ProgramWrite};

}  // namespace
