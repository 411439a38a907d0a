// Customization lots from the command line: reserve a lot name in the shared lots
// folder, show the lot in progress on this station, print its certificate.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "cli/JsonOut.h"
#include "common/IniFile.h"
#include "common/SafeFile.h"
#include "factory/FactorySettings.h"
#include "factory/Lots.h"
#include "factory/TextPdf.h"

namespace {

struct LotArgs {
    std::string lotsDir;
    std::string date;
    std::string state;
    std::string pdf;
    std::string lot;
};

// "YYYY-MM-DD" with a real calendar day of 2000-2099 (a lot name holds two year digits).
std::optional<LocalDate> ParseDate(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The exact length of 10, and a conversion count of 3, reject any extra characters: a trailing
    // character would fill tail and make the count 4. Fields written without leading zeros, such
    // as "2024-1-5", are rejected by the length check.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    // February is given 29 days here, and the leap-year test below narrows it. Dividing by 4 is
    // enough for 2000 to 2099, since 2000 is itself a leap year.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 2000 || y > 2099 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::nullopt;
    if (m == 2 && d == 29 && (y % 4 != 0)) return std::nullopt;
    return LocalDate{y, m, d};
}

std::string StatePathOf(const LotArgs& a) { return a.state.empty() ? DefaultLotFiles().StatePath() : a.state; }

// With --state, the preview lies beside the state file. For example, "/x/y/Lot.cfg" gives "/x/y/"
// plus the preview name, and a path with no '/' gives "./" plus the preview name. Only '/' is
// taken as a separator.
std::string PreviewPathOf(const LotArgs& a) {
    if (a.state.empty()) return DefaultLotFiles().PreviewPath();
    const auto slash = a.state.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : a.state.substr(0, slash);
    return folder + "/" + LotFiles::kLotPreviewName;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void NewArguments(CliCommand& cmd, LotArgs& a) {
    cmd.Text("--lots-dir", a.lotsDir, "shared lots folder (default: the lots folder of the factory settings)");
    cmd.Text("--date", a.date, "the lot's date, YYYY-MM-DD (default: today)");
}

int New(CliContext& ctx, const LotArgs& a) {
    // --lots-dir takes precedence over the factory settings. An empty result from both is a usage
    // error.
    const std::string folder = a.lotsDir.empty() ? LoadFactoryLocations().lotsFolder : a.lotsDir;
    if (folder.empty())
        return ctx.UsageError("The lots folder is not set: give --lots-dir or set lots_folder in the [factory] "
                              "group of " + InstallationSettingsPath());
    // Today is used unless --date parses to a valid date.
    LocalDate date = Today();
    if (!a.date.empty()) {
        const auto parsed = ParseDate(a.date);
        if (!parsed) return ctx.UsageError("--date: \"" + a.date + "\" is not a date YYYY-MM-DD");
        date = *parsed;
    }
    std::string name, error;
    // Any result other than Created is reported as a failure, with the error text from CreateLot.
    if (CreateLot(folder, date, name, error) != CreateLotResult::Created)
        return ctx.DriveFailure("Unable to store delivery Lot File! " + error);
    *ctx.out << name << "\n";
    return kExitOk;
}

void StateArguments(CliCommand& cmd, LotArgs& a) {
    cmd.Text("--state", a.state, "lot state file (default: LotTQRMOD.cfg in the user's data folder)");
}

int Show(CliContext& ctx, const LotArgs& a) {
    const LotLoad load = ReadLotStateFile(StatePathOf(a));
    if (load.status != LotLoadStatus::Loaded) return ctx.DriveFailure("No lot: " + load.error);
    const LotState& s = load.state;
    if (ctx.json) {
        Json doc;
        doc["lot_name"] = s.lotName;
        doc["lot_code"] = s.lotCode;
        doc["remaining"] = s.remaining;
        doc["customized"] = s.Counted();
        doc["complete"] = s.remaining == 0;
        // Only the first Counted() serials are listed, the same ones the text output numbers.
        doc["serials"] = std::vector<std::string>(s.serials.begin(), s.serials.begin() + s.Counted());
        return PrintJson(ctx, doc);
    }
    auto& out = *ctx.out;
    out << "Lot Name: " << s.lotName << "\n"
        << "Lot Customization Code: " << s.lotCode << "\n"
        << "Lot Remaining Systems #: " << s.remaining << "\n"
        << "Systems customized: " << s.Counted() << "\n";
    // Serials are numbered from 1.
    for (int k = 0; k < s.Counted(); ++k) out << (k + 1) << " : " << s.serials[k] << "\n";
    if (s.remaining == 0) out << "The lot is complete.\n";
    return kExitOk;
}

void PrintArguments(CliCommand& cmd, LotArgs& a) {
    StateArguments(cmd, a);
    cmd.Text("--pdf", a.pdf, "write the certificate to this PDF file instead of the printer");
    cmd.Text("--lot", a.lot,
             "print again the certificate of an earlier lot of this station (its name, YYMMDDNN)");
}

int Print(CliContext& ctx, const LotArgs& a) {
    std::vector<std::string> lines;
    std::string error;
    if (!a.lot.empty()) {
        if (!IsLotName(a.lot)) return ctx.UsageError("--lot: \"" + a.lot + "\" is not a lot name (YYMMDDNN)");
        // Kept certificates are looked up in the folder of the preview path, which is the state
        // file's folder or the default one.
        const LotFiles files{FolderOf(PreviewPathOf(a))};
        if (!ReadKeptLotCertificate(files, a.lot, lines, error)) {
            std::string kept;
            // The failure lists the lot names kept on this station, so the user can pick one.
            for (const std::string& name : KeptLotNames(files)) kept += (kept.empty() ? "" : ", ") + name;
            return ctx.UsageError("No certificate of lot " + a.lot + " on this station (" +
                                  (kept.empty() ? std::string("none is kept") : "kept: " + kept) + ")");
        }
    } else if (!ReadLotPreview(PreviewPathOf(a), lines, error)) {
        return ctx.DriveFailure("No lot certificate: " + error +
                                " (a completed lot is printed again with --lot NAME)");
    }
    // The same PDF bytes serve both the --pdf file and the printer.
    const std::string pdf = TextToPdf(lines, kLotCertificateJobTitle);
    if (!a.pdf.empty()) {
        if (!SaveFileSafely(a.pdf, pdf, error)) return ctx.DriveFailure("Unable to write the certificate: " + error);
        *ctx.out << "Certificate written to " << a.pdf << "\n";
        return kExitOk;
    }
    // The spool file is written beside the preview as its path plus ".pdf". It is removed after
    // the print attempt whether or not printing succeeded.
    const std::string spool = PreviewPathOf(a) + ".pdf";
    if (!SaveFileSafely(spool, pdf, error)) return ctx.DriveFailure("Unable to write the certificate: " + error);
    const bool printed = PrintPdfFile(spool, kLotCertificateJobTitle, error);
    std::remove(spool.c_str());
    if (!printed) return ctx.DriveFailure("Certification not printed! " + error);
    *ctx.out << "Certificate sent to the printer\n";
    return kExitOk;
}

// The "lot" entry has no handler: it only groups the three subcommands.
const CliRegistrar kLot{"lot", "customization lots: reserve, show, print"};
const CliRegistrar kLotNew{"lot new", "reserve the next lot name in the lots folder and print it", NewArguments, New};
const CliRegistrar kLotShow{"lot show", "the lot in progress on this station", StateArguments, Show,
                              CliOutput::TextOrJson};
const CliRegistrar kLotPrint{"lot print", "print the lot certificate (or write it as PDF)", PrintArguments, Print};

}  // namespace
