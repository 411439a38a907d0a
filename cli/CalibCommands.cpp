// Board calibration from the command line: import a board's record from the tester's
// report as the diagnostics window's "&Import" does, and store it with "&STORE".
#include <cstring>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "comm/Modbus.h"
#include "drive/Registers.h"
#include "factory/Calibration.h"

namespace {

// The argument help states that an empty boardId selects the last tested board.
struct ImportArgs {
    std::string report;
    std::string boardId;
    bool store = false;
};

void ImportArguments(CliCommand& cmd, ImportArgs& a) {
    cmd.Text("REPORT", a.report, "the board tester's report (" + TesterReportPath() + " in the desktop tool)")
        ->required();
    cmd.Text("--board-id", a.boardId,
             "the board's id: serial number (7 characters), product code (3 hex digits), version, mounting and "
             "PCB revision (2 each); blanks are ignored, so AB123453500A0302 and \"AB12345350 0A0302\" are the "
             "same board; without it the last tested board")
        ->type_name("TEXT");
    cmd.Flag("--store", a.store, "store the values and the board identity into the drive (asks; --yes)");
}

// Information messages go to out and all others to err, each flattened onto one line.
void PrintMessage(CliContext& ctx, const UserMessage& m) {
    (m.icon == MessageIcon::Information ? *ctx.out : *ctx.err) << BreaksAsSpaces(m.text) << "\n";
}

void PrintFields(CliContext& ctx, const CalibrationFields& f) {
    const auto floats = f.Floats();
    // The floats are printed by name in array order. A SENSTYPE outside 0..2 is shown with the
    // name at index 0.
    for (int i = 0; i < drive::kCalibrationFloats; ++i)
        *ctx.out << kCalibrationFloatNames[i] << " = " << *floats[std::size_t(i)] << "\n";
    *ctx.out << "MOTTHWL = " << f.MOTTHWL << "\nMOTTHPL = " << f.MOTTHPL << "\nSENSTYPE = "
             << kSensorTypeNames[f.SENSTYPE >= 0 && f.SENSTYPE <= 2 ? f.SENSTYPE : 0] << "\nAI0GAIN = " << f.AI0GAIN
             << "\nAI00VOFF = " << f.AI00VOFF << "\nAI1GAIN = " << f.AI1GAIN << "\nAI10VOFF = " << f.AI10VOFF
             << "\nPCODE = " << f.PCODE << "\nRNUM = " << f.RNUM << "\nSNUM = " << f.SNUM << "\n";
}

// Reads the drive's firmware text and calibration blocks, imports the board's record from the
// report, and prints the resulting fields. With --store and a confirmation, it writes the values
// and board identity to the drive.
int Import(CliContext& ctx, const ImportArgs& a) {
    if (ctx.node < 1) return ctx.UsageError("calibration needs a node of 1..127");
    // A refused board id is reported before the link is opened, so it costs no bus traffic.
    if (const auto refused = BoardIdRefusal(a.boardId)) return ctx.UsageError("--board-id: " + BreaksAsSpaces(*refused));
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);

    // The board family comes from the drive's firmware text; a drive that does not
    // answer is the desktop tool's unknown board.
    ImportRequest request{a.report, a.boardId, "", "", ImportResultPath()};
    // A nonzero result is a failed read; then driveVersionText is set to the unknown-board text
    // and no calibration blocks are read.
    if (ReadObject(node, drive::kRegFirmwareText, drive::kFirmwareTextRegisters)) {
        request.driveVersionText = kUnknownDriveVersion;
    } else {
        const char* text = reinterpret_cast<const char*>(Link().dataArea.data());
        request.firmwareText.assign(text, strnlen(text, 2 * drive::kFirmwareTextRegisters));
    }
    // The blocks are read only when the firmware text was obtained.
    const auto blocks = request.driveVersionText.empty() ? ReadCalibrationBlocks(node) : std::nullopt;
    if (!blocks && request.driveVersionText.empty()) return ctx.DriveFailure("Unable to get calibration from drive!");
    CalibrationFields fields = blocks ? FieldsOfBlocks(*blocks) : CalibrationFields{};

    const ImportOutcome out = ImportCalibration(request, fields);
    for (const UserMessage& m : out.messages)
        if (&m != &out.messages.back() || out.status == ImportStatus::Imported) PrintMessage(ctx, m);
    if (out.resultWritten) *ctx.out << "Results: " << out.resultPath << "\n";
    if (out.status != ImportStatus::Imported) {
        // When the record is not found, the values read from the drive are still shown.
        if (out.status == ImportStatus::NotFound) PrintFields(ctx, fields);
        return ctx.DriveFailure(BreaksAsSpaces(out.messages.back().text));
    }
    PrintFields(ctx, fields);
    // What STORE will write, decoded, before it is confirmed.
    *ctx.out << "Board id " << BoardIdText(a.boardId) << ": product code and revision " << BoardIdCodesText(ParseBoardId(a.boardId))
             << "\n";
    if (!a.store) return kExitOk;

    if (!ctx.Confirm("Store the calibration values and board identity into drive " + std::to_string(node) + "?")) {
        *ctx.err << "Not confirmed: nothing was stored.\n";
        return kExitDrive;
    }
    const StoreOutcome stored = StoreCalibration(node, fields, *blocks);
    if (stored.zrb9Defaults) *ctx.out << "ZRB9 board: its default values were stored.\n";
    if (!stored.ok) {
        // As above, the last message is held back to become the failure text.
        for (std::size_t i = 0; i + 1 < stored.messages.size(); ++i) PrintMessage(ctx, stored.messages[i]);
        return ctx.DriveFailure(BreaksAsSpaces(stored.messages.back().text));
    }
    *ctx.out << "PCODE_LABEL =" << stored.productLabel << "\nRNUM_LABEL =" << stored.revisionLabel << "\n";
    PrintMessage(ctx, stored.messages.back());
    return kExitOk;
}

const CliRegistrar kCalib{"calib", "board calibration from the board tester's report"};
const CliRegistrar kImport{"calib import",
                           "find the board's record in the tester's report, check it, compute the calibration values "
                           "and print them (--store writes them to the drive)",
                           ImportArguments, Import};

}  // namespace
