// tqrctl customize: the final customization of the drive, as the diagnostics window
// runs it, with the answers given as options. The lot in progress is kept on this
// station between runs, as the window keeps it.
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "cli/ProgressPrinter.h"
#include "comm/Modbus.h"
#include "common/IniFile.h"
#include "common/SafeFile.h"
#include "common/ToolVersion.h"
#include "factory/FinalCustomization.h"
#include "factory/Lots.h"
#include "factory/TextPdf.h"

namespace {

// lotSize stays 0 when --lot-size is not given, because Number only accepts 1..kLotMaxSystems.
// Customize uses that 0 to tell "no new lot asked for".
struct CustomizeArgs {
    std::string code, serial, morsk, operatorName;
    int lotSize = 0;
    std::string pdf;
    std::string stationDir;
    // Only the option values are held here. An empty field means the option was not given, and
    // Locations then keeps the value from the factory settings.
    FactoryLocations locations;  // options over the factory settings
};

void CustomizeArguments(CliCommand& cmd, CustomizeArgs& a) {
    cmd.Text("--code", a.code, "customization code, e.g. C4A1010203007")->required();
    cmd.Text("--serial", a.serial, "system serial number (16 characters, not the board's)")->required();
    cmd.Text("--operator", a.operatorName, "operator name for the certification record")->required();
    cmd.Text("--morsk", a.morsk, "Morsk serial number (code 0x444 only)");
    cmd.Number("--lot-size", a.lotSize, 1, kLotMaxSystems, "systems of a new lot (when no lot is in progress)");
    cmd.Text("--pdf", a.pdf, "write the certificate of a completed lot to this PDF file instead of the printer");
    cmd.Text("--station-dir", a.stationDir, "folder of this station's lot files (default: the user's data folder)");
    cmd.Text("--firmware-root", a.locations.firmwareRoot, "firmware folder (default: firmware_root of the settings)");
    cmd.Text("--setup-root", a.locations.setupRoot, "setup folder (default: setup_root of the settings)");
    cmd.Text("--certification-file", a.locations.certificationFile,
             "shared certification file (default: certification_file of the settings)");
    cmd.Text("--lots-dir", a.locations.lotsFolder, "shared lots folder (default: lots_folder of the settings)");
    cmd.Text("--end-test-marker", a.locations.endTestMarker,
             "end-of-test marker file (default: end_test_marker of the settings)");
}

// Starts from LoadFactoryLocations and replaces each of the five paths whose option is non-empty.
// An empty option keeps the setting, so no path can be cleared from the command line.
FactoryLocations Locations(const CustomizeArgs& a) {
    FactoryLocations l = LoadFactoryLocations();
    auto over = [](std::string& setting, const std::string& option) {
        if (!option.empty()) setting = option;
    };
    over(l.firmwareRoot, a.locations.firmwareRoot);
    over(l.setupRoot, a.locations.setupRoot);
    over(l.certificationFile, a.locations.certificationFile);
    over(l.lotsFolder, a.locations.lotsFolder);
    over(l.endTestMarker, a.locations.endTestMarker);
    return l;
}

// The certificate to the PDF file, or to the printer through a spooled PDF.
bool PrintCertificate(CliContext& ctx, const std::string& pdfPath, const std::string& spoolFolder,
                      const std::vector<std::string>& lines) {
    const std::string pdf = TextToPdf(lines, kLotCertificateJobTitle);
    std::string error;
    // Without --pdf, the PDF is written as LotTQRMOD.pdf in the station's lot folder, sent to the
    // printer and then removed whether printing worked or not. With --pdf, the file is kept and
    // nothing is printed.
    const std::string path = pdfPath.empty() ? spoolFolder + "/LotTQRMOD.pdf" : pdfPath;
    if (!SaveFileSafely(path, pdf, error)) {
        *ctx.err << "Unable to write the certificate: " << error << "\n";
        return false;
    }
    if (!pdfPath.empty()) {
        *ctx.out << "Lot certificate written to " << pdfPath << "\n";
        return true;
    }
    const bool printed = PrintPdfFile(path, kLotCertificateJobTitle, error);
    std::remove(path.c_str());
    if (!printed) *ctx.err << error << "\n";
    else *ctx.out << "Lot certificate sent to the printer\n";
    return printed;
}

int Customize(CliContext& ctx, const CustomizeArgs& a) {
    // Everything given is checked before the drive hears anything.
    if (ctx.node < 1) return ctx.UsageError("the final customization needs a node of 1..127");
    const auto code = ParseCustomizationCode(a.code);
    if (!code) return ctx.UsageError("Customization Code not valid! (" + a.code + ")");
    if (!CodeNumberAccepted(code->codeNumber)) return ctx.UsageError("Wrong Customization Code! Must be C4xx or C2xx!");
    if (a.serial.size() != kSystemSerialLength) return ctx.UsageError("System Serial Number not valid! (16 characters)");
    // compare on an empty or shorter --morsk does not match "M7094". So for kCodeMorskSerial a
    // missing --morsk is refused the same way as a wrong prefix.
    if (code->codeNumber == kCodeMorskSerial && a.morsk.compare(0, 5, "M7094") != 0)
        return ctx.UsageError("Morsk Serial Number not valid! (--morsk, beginning with M7094)");
    if (a.operatorName.empty()) return ctx.UsageError("--operator: the operator's name is recorded");
    // What goes into the record must keep it whole: no line breaks or other control characters.
    for (const auto& [field, text] : {std::pair<std::string, std::string>{"--serial: System Serial Number", a.serial},
                                      {"--operator: Operator name", a.operatorName},
                                      {"--morsk: Morsk Serial Number", a.morsk}})
        if (const auto refusal = RecordFieldRefusal(field, text)) return ctx.UsageError(*refusal);

    CustomizationSession session;
    session.locations = Locations(a);
    // A missing location is a usage error that names the settings file to fix. It is reported
    // before any lot file is read.
    if (const auto missing = CheckFactoryLocations(session.locations))
        return ctx.UsageError(*missing + " (set it in the [factory] group of " + InstallationSettingsPath() +
                              " or give its option)");
    session.lotFiles = a.stationDir.empty() ? DefaultLotFiles() : LotFiles{a.stationDir};
    const LotLoad kept = LoadLotState(session.lotFiles);
    if (kept.status == LotLoadStatus::Refused)
        return ctx.UsageError("The lot kept on this station cannot be used: " + kept.error);
    // A loaded lot with remaining 0 is complete but still waits for its certificate. lotPending
    // marks it, and if it is still set after the run the exit status is 1.
    if (kept.status == LotLoadStatus::Loaded) {
        session.lot = kept.state;
        session.lotPreview = kept.preview;
        session.lotPending = kept.state.remaining == 0;
    }
    // With a lot in progress, --lot-size is refused. Once at least one system has been counted
    // (next >= 1), --code must equal the lot's code; a lot with next 0 accepts any code. With no
    // lot, --lot-size is required.
    if (session.lot.InProgress()) {
        if (a.lotSize != 0)
            return ctx.UsageError("Lot " + session.lot.lotName + " is in progress (" +
                                  std::to_string(session.lot.remaining) + " systems remaining): --lot-size starts a new lot only");
        if (session.lot.next >= 1 && a.code != session.lot.lotCode)
            return ctx.UsageError("Customization Code is different than Lot Customization Code " + session.lot.lotCode);
    } else if (a.lotSize == 0) {
        return ctx.UsageError("No lot is in progress on this station: --lot-size N starts one");
    }
    // When USER is set and non-empty, the recorded name becomes the operator name followed by " ("
    // plus the login plus ")". Otherwise the operator name is used alone.
    const char* login = std::getenv("USER");
    session.operatorName = a.operatorName + (login && *login ? std::string(" (") + login + ")" : "");
    session.toolVersion = ToolVersion();
    ReadHostIdentity(session.hostName, session.hostAddress);

    // The question comes after every check and before OpenLink. A refusal therefore never opens
    // the port, and it exits 1.
    if (!ctx.Confirm("Customize the drive at node " + std::to_string(ctx.node) + " with " + a.code +
                     "? Its firmware and parameters are replaced.")) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    if (!ctx.OpenLink()) return kExitDrive;

    ProgressPrinter progress(*ctx.out);
    CustomizationHost host;
    host.node = [&] { return uint8_t(ctx.node); };
    // The run's questions are answered by their title from the options, and any other title gets
    // nullopt. The lot size is answered as its decimal text, which is "0" when --lot-size was not
    // given.
    host.ask = [&](const std::string& title, const std::string&, const std::string&) -> std::optional<std::string> {
        if (title == "Lot Systems Number") return std::to_string(a.lotSize);
        if (title == "System Serial Number") return a.serial;
        if (title == "Final Customization") return a.code;
        if (title == "Morsk Serial Number") return a.morsk;
        return std::nullopt;
    };
    // Finish ends a pending progress line first, so messages and phase texts start on their own
    // line.
    host.message = [&](const std::string& text, MessageIcon icon) {
        progress.Finish();
        if (icon == MessageIcon::Information) *ctx.out << text << "\n";
        else *ctx.err << (icon == MessageIcon::Error ? "Error: " : "Warning: ") << text << "\n";
    };
    host.phase = [&](const std::string& text) {
        progress.Finish();
        if (!text.empty()) *ctx.out << text << "\n" << std::flush;
    };
    int lastDone = -1, lastTotal = -1;
    host.progress.report = [&](int done, int total, const std::string& what) {
        // The run also asks between its steps whether to stop (the command line never
        // does): those repeat the last position and print nothing.
        if (done == lastDone && total == lastTotal) return true;
        lastDone = done;
        lastTotal = total;
        // The return value of Step is handed back to the run as its answer to whether to continue.
        return progress.Step(done, total, what);
    };
    host.setupFilesApplied = [&](const std::vector<std::string>& files) {
        progress.Finish();
        std::string list;
        for (const std::string& f : files) list += (list.empty() ? "" : ", ") + f;
        *ctx.out << "Setup files applied: " << (list.empty() ? "none" : list) << "\n";
    };
    bool printed = true;
    // Each certificate attempt stores its result in printed and returns it to the run.
    host.printLot = [&](const std::vector<std::string>& lines) {
        printed = PrintCertificate(ctx, a.pdf, session.lotFiles.folder, lines);
        return printed;
    };
    const CustomizationRun run = RunFinalCustomization(session, host);
    progress.Finish();
    // A lot this command reserved and counted nothing in gives its name back.
    if (ReleaseUnusedLot(session)) *ctx.err << "No system was counted: the lot's reserved name was released.\n";
    // After counting, session.lot holds the updated lot, so remaining is the count left after this
    // system.
    if (run.counted)
        *ctx.out << "Counted in lot " << (run.lotCompleted ? "(complete)" : session.lot.lotName + ": " +
                                                                               std::to_string(session.lot.remaining) +
                                                                               " systems remaining")
                 << "\n";
    if (session.lotPending)
        *ctx.err << "The completed lot is kept on this station until its certificate is printed (the next run "
                    "prints it; or: tqrctl lot print).\n";
    // Exit 0 requires both that the run certified the drive and that lotPending is clear after the
    // run. A certified drive whose completed lot is still waiting for its certificate exits 1.
    return run.certified && !session.lotPending ? kExitOk : kExitDrive;
}

const CliRegistrar kCustomize{"customize",
                              "final customization of the drive: firmware, setup, node and bit rate, certification "
                              "record, lot (asks; --yes in scripts)",
                              CustomizeArguments, Customize};

}  // namespace
