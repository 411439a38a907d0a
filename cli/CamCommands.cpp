// Electronic CAM from the command line: print a CAM table, convert CAM files, and send
// or get the drive's CAM as the CAM editor does.
#include <cstdio>
#include <iostream>
#include <string>

#include "cam/CamData.h"
#include "cam/CamFiles.h"
#include "cam/CamTransfer.h"
#include "cli/Cli.h"
#include "comm/Modbus.h"
#include "model/Connection.h"

namespace {

enum class CamFileKind { Unknown, Binary, Text, Ecam4 };

// Kind is chosen by the text after the last dot, compared case-insensitively: "Cam.DKCAM" is
// Binary, and a path with no dot is Unknown.
CamFileKind KindOf(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return CamFileKind::Unknown;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "dkcam") return CamFileKind::Binary;
    if (ext == "txt") return CamFileKind::Text;
    if (ext == "asc") return CamFileKind::Ecam4;
    return CamFileKind::Unknown;
}

struct CamArgs {
    // FILE for table and transfers, IN for convert.
    std::string file;  // FILE or IN
    std::string out;   // OUT
    std::string base;
    bool rebuild = false;
};

void BaseOption(CliCommand& cmd, CamArgs& a) {
    cmd.Text("--base", a.base, "CAM file whose document the file is loaded onto (default: a new document)")
        ->type_name("CAMFILE");
}

void TableArguments(CliCommand& cmd, CamArgs& a) {
    cmd.Text("FILE", a.file, "CAM file: .dkCAM, .txt (CAM text file) or .asc (ECAM-4)")->required();
    BaseOption(cmd, a);
    cmd.Flag("--rebuild", a.rebuild, "rebuild the table from the document's points first");
}

void ConvertArguments(CliCommand& cmd, CamArgs& a) {
    cmd.Text("IN", a.file, "CAM file: .dkCAM, .txt or .asc")->required();
    cmd.Text("OUT", a.out, "file to write: .dkCAM or .txt")->required();
    BaseOption(cmd, a);
}

void TransferArguments(CliCommand& cmd, CamArgs& a) {
    cmd.Text("FILE", a.file, "CAM file: .dkCAM or .txt (send also takes .asc)")->required();
    BaseOption(cmd, a);
}

// How a CAM text file is taken: as the editor's "Load Text File" takes it (a text that
// is not a number leaves its entry as it was), or strictly for a transfer (every entry
// of the table must come, as a number within the table's range, from the text file or
// from --base).
enum class TextRule { AsEditor, Strict };

// A word of the file in a message: its start, with control characters as '?' (the file
// may hold anything).
std::string Quoted(const std::string& word) { return ShownDriveText(std::string_view(word).substr(0, 40)); }

std::string BaseName(const CamArgs& a) { return a.base.empty() ? "a new document" : a.base; }

// Loads the text entries and counts the given and refused ones. Strict mode refuses non-numbers,
// an empty file, and a partial file without --base. Then the parsed entries fill the table from
// index 0. The note goes to err so that stdout keeps only the command's own output.
int TakeTextFile(CliContext& ctx, const CamArgs& a, const std::string& file, TextRule rule, CamData& cam) {
    UserMessage error;
    const auto texts = LoadCamTextFile(file, &error);
    if (!texts) return ctx.UsageError(file + ": " + BreaksAsSpaces(LfCrAsSpace(error.text)));
    const CamTextCheck check = CheckCamTextEntries(*texts);
    const int total = kCamTableSize;
    if (rule == TextRule::Strict) {
        const char* nothing = ": nothing was sent";
        if (check.refused > 0)
            return ctx.UsageError(file + ": line " + std::to_string(check.firstRefused + 1) + " (CAM degree " +
                                  std::to_string(check.firstRefused) + ") \"" + Quoted((*texts)[std::size_t(check.firstRefused)]) +
                                  "\" is not a number within the CAM table's range; " + std::to_string(check.refused) +
                                  " such line(s) in all" + nothing);
        if (check.given == 0) return ctx.UsageError(file + " gives no CAM table entry" + nothing);
        // For example, a file with 200 entries and no --base is refused, naming CAM degrees 0 to
        // 199.
        if (check.given < total && a.base.empty())
            return ctx.UsageError(file + " gives " + std::to_string(check.given) + " of the " + std::to_string(total) +
                                  " CAM table entries (CAM degrees 0 to " + std::to_string(check.given - 1) +
                                  "); give the others with --base CAMFILE" + nothing);
    }
    // Entries that do not parse keep their earlier value, and indices past the given count keep
    // the base or reset value.
    for (int i = 0; i < check.given; ++i)
        if (const auto v = ParseCamNumber((*texts)[std::size_t(i)])) cam.table[std::size_t(i)] = *v;
    std::string note = file + ": " + std::to_string(check.given) + " of the " + std::to_string(total) +
                       " CAM table entries came from this file";
    if (check.refused > 0)
        note += " (" + std::to_string(check.refused) + " of them not a number: kept from " + BaseName(a) + ")";
    // The second part names the source of the remaining entries whenever some are missing or a
    // base was loaded.
    if (check.given < total || !a.base.empty())
        note += ", " + std::to_string(total - check.given) + " from " + BaseName(a);
    *ctx.err << note << "\n";
    return kExitOk;
}

// The document the editor would hold: the base CAM file (or a new document), then FILE
// loaded onto it as "Load Cam", "Load Text File" or "Import Cam" would. A file that
// cannot be read or is refused is bad input (exit 2).
int LoadDocument(CliContext& ctx, const CamArgs& a, const std::string& file, CamData& cam,
                 TextRule rule = TextRule::AsEditor) {
    // The reset comes first so that each load starts from a new document, with the base and then
    // FILE layered onto it.
    ResetCamData(cam);
    if (!a.base.empty()) {
        // Only a .dkCAM file can serve as the base.
        if (KindOf(a.base) != CamFileKind::Binary) return ctx.UsageError("--base takes a .dkCAM file: " + a.base);
        if (auto refused = LoadCamFile(a.base, cam)) return ctx.UsageError(a.base + ": " + refused->text);
    }
    switch (KindOf(file)) {
    case CamFileKind::Binary:
        if (auto refused = LoadCamFile(file, cam)) return ctx.UsageError(file + ": " + refused->text);
        return kExitOk;
    case CamFileKind::Text: return TakeTextFile(ctx, a, file, rule, cam);
    case CamFileKind::Ecam4: {
        std::optional<UserMessage> message;
        if (ImportEcam4File(file, cam, &message) != 0)
            return ctx.UsageError(file + ": " + (message ? message->text + " " : "") + kEcam4ImportFailedMessage);
        return kExitOk;
    }
    // Unknown falls through to the usage error below.
    case CamFileKind::Unknown: break;
    }
    return ctx.UsageError("unknown CAM file type (.dkCAM, .txt or .asc): " + file);
}

// The format is chosen by extension. Text format writes one formatted value per table entry; an
// unsupported extension is a usage error, and a failed write gives the drive exit code.
int SaveDocument(CliContext& ctx, const std::string& file, const CamData& cam) {
    std::optional<UserMessage> refused;
    switch (KindOf(file)) {
    case CamFileKind::Binary: refused = SaveCamFile(file, cam); break;
    case CamFileKind::Text: {
        std::vector<std::string> texts;
        for (double v : cam.table) texts.push_back(FormatCamValue(v));
        refused = SaveCamTextFile(file, texts);
        break;
    }
    default: return ctx.UsageError("a CAM file is saved as .dkCAM or .txt: " + file);
    }
    if (refused) return ctx.DriveFailure(file + ": " + refused->text);
    return kExitOk;
}

int CamTable(CliContext& ctx, const CamArgs& a) {
    CamData cam;
    if (int rc = LoadDocument(ctx, a, a.file, cam)) return rc;
    // Each rebuild outcome other than Built ends the command with its message and prints no table.
    if (a.rebuild) {
        switch (BuildCamTable(cam)) {
        case CamBuild::Built: break;
        case CamBuild::NoPoints: return ctx.DriveFailure(kCamNeedsPointMessage);
        case CamBuild::PointsOutOfOrder: return ctx.DriveFailure(kCamPointsOutOfOrderMessage);
        case CamBuild::PolynomialTooMany: return ctx.DriveFailure(CamPolynomialLimitMessage());
        }
    }
    for (int i = 0; i < kCamTableSize; ++i) {
        char line[64];
        // %.17g prints enough digits for each double to read back exactly.
        std::snprintf(line, sizeof line, "%d %.17g\n", i, cam.table[std::size_t(i)]);
        *ctx.out << line;
    }
    return kExitOk;
}

int Convert(CliContext& ctx, const CamArgs& a) {
    // OUT is checked before loading, so a bad extension costs no load.
    if (KindOf(a.out) != CamFileKind::Binary && KindOf(a.out) != CamFileKind::Text)
        return ctx.UsageError("a CAM file is saved as .dkCAM or .txt: " + a.out);
    CamData cam;
    if (int rc = LoadDocument(ctx, a, a.file, cam)) return rc;
    return SaveDocument(ctx, a.out, cam);
}

int CheckFirmware(CliContext& ctx, uint8_t node) {
    const CamFirmwareCheck check = CheckCamFirmware(node);
    if (check == CamFirmwareCheck::Allowed) return kExitOk;
    return ctx.DriveFailure(BreaksAsSpaces(LfCrAsSpace(CamFirmwareCheckMessage(check).text)));
}

int ReportCamTransfer(CliContext& ctx, const CamTransferResult& r) {
    if (!r.ok) return ctx.DriveFailure(BreaksAsSpaces(LfCrAsSpace(r.message.text)));
    *ctx.out << r.message.text << "\n";
    return kExitOk;
}

// Loads the file strictly, narrows the table to float, opens the link, checks the firmware, and
// asks before sending.
int CamSend(CliContext& ctx, const CamArgs& a) {
    if (ctx.node < 1) return ctx.UsageError("a CAM transfer needs a node of 1..127");
    CamData cam;
    if (int rc = LoadDocument(ctx, a, a.file, cam, TextRule::Strict)) return rc;
    // Each table value is narrowed from double to float before sending.
    std::array<float, kCamTableSize> values{};
    for (int i = 0; i < kCamTableSize; ++i) values[std::size_t(i)] = float(cam.table[std::size_t(i)]);
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    if (int rc = CheckFirmware(ctx, node)) return rc;
    if (!ctx.Confirm(kCamSendQuestion)) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    CamDriveTable drive;
    return ReportCamTransfer(ctx, SendCamToDrive(node, values, cam, drive));
}

int CamGet(CliContext& ctx, const CamArgs& a) {
    if (ctx.node < 1) return ctx.UsageError("a CAM transfer needs a node of 1..127");
    const std::string& file = a.file;
    // The output kind is checked before the link is opened, so a bad extension costs no bus
    // traffic.
    if (KindOf(file) != CamFileKind::Binary && KindOf(file) != CamFileKind::Text)
        return ctx.UsageError("a CAM file is saved as .dkCAM or .txt: " + file);
    CamData cam;
    ResetCamData(cam);
    if (!a.base.empty())
        if (auto refused = LoadCamFile(a.base, cam)) return ctx.UsageError(a.base + ": " + refused->text);
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    if (int rc = CheckFirmware(ctx, node)) return rc;
    CamDriveTable drive;
    // The drive's CAM is read into cam, layered over the base if one was given.
    const CamTransferResult r = GetCamFromDrive(node, cam, drive);
    if (!r.ok) return ReportCamTransfer(ctx, r);
    // The success message is printed only after the file has been written.
    if (int rc = SaveDocument(ctx, file, cam)) return rc;
    return ReportCamTransfer(ctx, r);
}

const CliRegistrar kCam{"cam", "electronic CAM tables and files, and the drive's CAM"};
// Two-word paths put these commands under the "cam" group word.
const CliRegistrar kTable{"cam table", "print the CAM table of a .dkCAM, .txt or .asc file (361 lines ANGLE VALUE)",
                          TableArguments, CamTable};
const CliRegistrar kConvert{"cam convert", "load a CAM file as the editor does and save it as .dkCAM or .txt",
                            ConvertArguments, Convert};
const CliRegistrar kCamSend{"cam send", "send a CAM file's table and settings to the drive and store them (asks; --yes)",
                            TransferArguments, CamSend};
const CliRegistrar kCamGet{"cam get", "read the drive's CAM table and settings into a .dkCAM or .txt file",
                           TransferArguments, CamGet};

}  // namespace
