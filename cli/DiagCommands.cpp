// tqrctl's diagnostics: the pages of the diagnostic blocks as text, sampling to a
// capture file, the drive's data memory, and the drive information report.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "cli/Cli.h"
#include "cli/JsonOut.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "factory/DiagBlocks.h"
#include "factory/DiagMemory.h"
#include "factory/DriveReport.h"
#include "model/Connection.h"

namespace {

// Prints the title, then each field indented as "label: text". The unit follows only when the
// field has one and shows a value, so "----" never carries a unit.
void PrintPage(CliContext& ctx, const char* title, const DiagPage& page) {
    *ctx.out << title << "\n";
    for (const DiagField& f : page) {
        *ctx.out << "  " << f.label << ": " << f.text;
        if (!f.unit.empty() && f.text != kNoValueText) *ctx.out << " " << f.unit;
        *ctx.out << "\n";
    }
}

// A field's value for scripts, as the page shows it: a number (the identity fields are
// shown in hexadecimal), the name for a field that shows one (thermal sensor, board
// labels), null for "----" (a conversion constant of 0) and for a float the drive holds
// as NaN or infinite, which JSON cannot carry.
Json DiagFieldJson(const DiagField& f) {
    // These fields, matched by control name, are parsed in base 16. For example, "1A2B" becomes
    // 6699.
    static const char* const kHexControls[] = {"PCODE", "RNUM", "SNUM"};
    if (f.text == kNoValueText) return nullptr;
    const char* begin = f.text.c_str();
    char* end = nullptr;
    // Resetting errno lets ERANGE from strtoul or strtoll mark an overflowing number, which then
    // stays text. The strtod path does not check errno: an overflow there yields an infinite
    // value, and the isfinite test turns it into null.
    errno = 0;
    // A matching control returns here whether or not it parsed. A text that is not wholly
    // hexadecimal, or that overflows, is kept as a string.
    for (const char* hex : kHexControls) {
        if (f.control != hex) continue;
        const unsigned long v = std::strtoul(begin, &end, 16);
        return end != begin && *end == '\0' && errno == 0 ? Json(v) : Json(f.text);
    }
    // Any '.', exponent letter, or N/I (as in "nan" or "inf") sends the text to strtod. So "-3"
    // becomes the integer -3, and "1.5" becomes the double 1.5. A name with those letters that is
    // not a number fails strtod and stays text.
    const bool integer = f.text.find_first_of(".EeNnIi") == std::string::npos;
    if (integer) {
        const long long v = std::strtoll(begin, &end, 10);
        if (end != begin && *end == '\0' && errno == 0) return Json(v);
    } else {
        const double v = std::strtod(begin, &end);
        // NaN or infinite becomes null.
        if (end != begin && *end == '\0') return std::isfinite(v) ? Json(v) : Json(nullptr);
    }
    // Reached by a text that is not wholly one number, such as a sensor name, or by an integer
    // that overflows.
    return Json(f.text);
}

// Builds one object per page, keyed by each field's control, in page order. A second field with
// the same control replaces the first.
Json DiagPageJson(const DiagPage& page) {
    Json fields = Json::object();
    for (const DiagField& f : page) {
        Json field;
        field["label"] = f.label;
        field["value"] = DiagFieldJson(f);
        field["unit"] = f.unit;
        fields[f.control] = std::move(field);
    }
    return fields;
}

int Diag(CliContext& ctx) {
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("diag needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    DiagData d;
    LinkBusyGuard busy;
    // Every page the drive answers is printed; each one it does not is reported (and is
    // null in the JSON document).
    Json doc;
    doc["pages"] = Json::object();
    doc["failures"] = Json::array();
    // Reports one page. An unread page goes to stderr and is recorded as null plus a failure line.
    // A read page is built from the shared DiagData, which earlier reads have filled. Each page is
    // read just before it is printed, so text output interleaves with the drive's answers.
    auto page = [&](const char* key, const char* title, bool read, const char* failure,
                    DiagPage (*make)(const DiagData&)) {
        if (!read) {
            *ctx.err << title << " " << failure << "\n";
            doc["pages"][key] = nullptr;
            doc["failures"].push_back(std::string(title) + " " + failure);
            return;
        }
        if (ctx.json)
            doc["pages"][key] = DiagPageJson(make(d));
        else
            PrintPage(ctx, title, make(d));
    };
    // The constants are read first: the diagnostic and motor pages need them.
    const bool constants = ReadConversionConstants(node, d) == 0;
    // A drive that is gone is reported once, not page by page.
    if (LinkSeemsDead(Link())) return ctx.DriveFailure(LinkLostText(Link(), SerialPort()));
    // Calibration is read before any page is printed, because the ADC offsets and motor pages
    // depend on it.
    const bool calibration = ReadCalibration(node, d) == 0;
    page("constants", "Constants:", constants, kNoConstantsText, ConstantsPage);
    // Without constants, the diagnostic parameters are never read (&& short-circuits), and the
    // failure names the missing constants instead.
    page("diagnostic", "Diagnostic Param.:", constants && ReadDiagnosticParameters(node, d) == 0,
         constants ? kNoDiagnosticText : kNoConstantsText, DiagnosticPage);
    page("working", "Working Param.:", ReadDiagWorkingParameters(node, d) == 0, kNoWorkingText, WorkingPage);
    page("alarms", "Alarms:", ReadAlarmCounters(node, d) == 0, kNoAlarmsText, AlarmsPage);
    page("calibration", "Calibration Values:", calibration, kNoCalibrationText, CalibrationPage);
    page("adc_offsets", "ADC Offsets:", calibration && ReadAdcOffsets(node, d) == 0,
         calibration ? kNoAdcOffsetsText : kNoCalibrationText, AdcOffsetsPage);
    page("peripherals", "Internal Peripherals:", ReadInternalPeripherals(node, d) == 0, kNoPeripheralsText,
         PeripheralsPage);
    // The motor data needs both constants and calibration. If either is missing, the failure given
    // is the constants text, even when only the calibration failed.
    page("motor", "Motor:", constants && calibration && ReadMotorData(node, d) == 0,
         constants && calibration ? kNoMotorDataText : kNoConstantsText, MotorPage);
    // Any failed page makes the exit code a drive failure, even though the JSON document is still
    // printed.
    const int rc = doc["failures"].empty() ? kExitOk : kExitDrive;
    if (ctx.json) PrintJson(ctx, doc);
    return rc;
}

struct SampleArgs {
    // Sample period in ms and number of samples; these defaults apply when the options are not
    // given.
    int period = 500;
    int count = 1;
    std::string out;
    bool append = false;
};

void SampleArguments(CliCommand& cmd, SampleArgs& a) {
    // The period is limited to 100..5000 ms and the count to 1..1000000; values outside are
    // rejected by the option parser.
    cmd.Number("--period", a.period, 100, 5000, "sample period in ms (default 500)");
    cmd.Number("--count", a.count, 1, 1000000, "samples to take (default 1)");
    cmd.Text("--out", a.out, "capture file")->required();
    cmd.Flag("--append", a.append, "append to the capture file instead of replacing it");
}

int Sample(CliContext& ctx, const SampleArgs& a) {
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("diag sample needs a node of 1..127");
    // The file is checked before anything is sent: bad input, exit 2.
    CaptureFile file;
    std::string error;
    // The capture file is opened, as new or for appending, before the link, so an unwritable path
    // is a usage error and nothing reaches the drive.
    if (!file.Open(a.out, a.append, error)) return ctx.UsageError("Unable to open the capture file: " + error);
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    DiagData d;
    // The constants are read once for the whole run, and every DiagnosticPage built in the loop
    // uses them.
    if (ReadConversionConstants(node, d) != 0) return ctx.DriveFailure(kNoConstantsText);
    for (int i = 0; i < a.count; ++i) {
        // The wait comes only between samples, after the previous read and write. The spacing of
        // records is therefore the period plus the time of one read and write. With a count of 3
        // and a period of 500, two waits of 500 ms are made.
        if (i > 0) LinkWaitMs(a.period);
        if (ReadDiagnosticParameters(node, d) != 0) return ctx.DriveFailure(kNoDiagnosticText);
        // Each record is stamped with the local time at which it is written. A failed read or
        // write ends the run with a drive failure at that sample.
        if (!file.Append(CaptureRecord(DiagnosticPage(d), LocalDateTimeText())))
            return ctx.DriveFailure("Unable to write the capture file " + a.out + ": " + file.LastError());
    }
    *ctx.out << a.count << " sample" << (a.count == 1 ? "" : "s") << " written to " << a.out << "\n";
    return kExitOk;
}

struct MemArgs {
    std::string address;
    int items = 1;
    bool word = false, dword = false, isFloat = false, hex = false;
};

// Plain flags that exclude each other (an option group would hide them from --help).
void MemTypeFlags(CliCommand& cmd, MemArgs& a) {
    CLI::Option* word = cmd.Flag("--word", a.word, "16-bit words (the default)");
    CLI::Option* dword = cmd.Flag("--dword", a.dword, "32-bit integers, low word first");
    CLI::Option* isFloat = cmd.Flag("--float", a.isFloat, "IEEE floats, low word first");
    word->excludes(dword)->excludes(isFloat);
    dword->excludes(isFloat);
}

MemoryType TypeOf(const MemArgs& a) {
    // DWord is checked first, then Float, and Word is the default. Since the flags exclude each
    // other, at most one of them is set.
    return a.dword ? MemoryType::DWord : a.isFloat ? MemoryType::Float : MemoryType::Word;
}

void MemArguments(CliCommand& cmd, MemArgs& a) {
    cmd.Text("ADDR", a.address, "start word address, hexadecimal (\"200\" is 0x200)")->required();
    cmd.Number("--items", a.items, 1, kMemoryMaxItems, "items to read (default 1)");
    MemTypeFlags(cmd, a);
    cmd.Flag("--hex", a.hex, "values in hexadecimal (floats are always decimal)");
}

int Mem(CliContext& ctx, const MemArgs& a) {
    const auto address = ParseMemoryAddress(a.address);
    // The address is checked before the node and the link, so a bad ADDR never opens the port.
    if (!address) return ctx.UsageError("ADDR is a hexadecimal word address (0 to FFFF)");
    const MemoryType type = TypeOf(a);
    // The range check counts words, not items. For example, with one word per item, address FFFE
    // with 2 items ends exactly at 0x10000 and passes, while 3 items reach 0x10001 and are
    // rejected.
    if (*address + uint32_t(a.items * MemoryItemWords(type)) > 0x10000u)
        return ctx.UsageError("the items run past address FFFF");
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("diag mem needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    const MemoryReadResult r = ReadDataMemory(uint8_t(ctx.node), *address, a.items, type);
    *ctx.out << "Address Value\n";
    // Whatever words the read returned are printed before any error is reported, so a partial read
    // still shows its rows.
    for (const auto& [addr, value] : MemoryRows(r.words, *address, type, a.hex)) *ctx.out << addr << "    " << value << "\n";
    // A lost connection is reported with the link-lost text rather than the read's own error.
    if (!r.error.empty()) return ctx.DriveFailure(r.end == OperationEnd::ConnectionLost ? LinkLostText(Link(), SerialPort()) : r.error);
    return kExitOk;
}

struct MemWriteArgs : MemArgs {
    std::string value;
};

void MemWriteArguments(CliCommand& cmd, MemWriteArgs& a) {
    cmd.Text("ADDR", a.address, "word address, hexadecimal (\"200\" is 0x200)")->required();
    cmd.Text("VALUE", a.value, "the value: a number (decimal, or hex with 0x or H), or a float with --float")->required();
    MemTypeFlags(cmd, a);
}

int MemWrite(CliContext& ctx, const MemWriteArgs& a) {
    const auto address = ParseMemoryAddress(a.address);
    if (!address) return ctx.UsageError("ADDR is a hexadecimal word address (0 to FFFF)");
    const MemoryType type = TypeOf(a);
    std::vector<uint16_t> words;
    // The float path rejects an empty value, trailing characters, and NaN or infinity. The bits
    // are sent low word first: 1.0 (0x3F800000) becomes the words {0x0000, 0x3F80}.
    if (type == MemoryType::Float) {
        char* end = nullptr;
        const float f = std::strtof(a.value.c_str(), &end);
        if (a.value.empty() || *end != '\0' || !std::isfinite(f)) return ctx.UsageError("VALUE is not a number: " + a.value);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        words = {uint16_t(bits), uint16_t(bits >> 16)};
    } else {
        const auto v = ParseCliNumber(a.value);
        // A word accepts both signed and unsigned 16-bit values: -1 keeps its low 16 bits and is
        // sent as 0xFFFF. A dword accepts INT32_MIN..0xFFFFFFFF and is sent low word first.
        const long long lo = type == MemoryType::Word ? -32768 : INT32_MIN;
        const long long hi = type == MemoryType::Word ? 0xFFFF : 0xFFFFFFFFLL;
        if (!v || *v < lo || *v > hi) return ctx.UsageError("VALUE does not fit: " + a.value);
        const uint32_t bits = uint32_t(*v);
        words = {uint16_t(bits)};
        if (type == MemoryType::DWord) words.push_back(uint16_t(bits >> 16));
    }
    // Checked after the words are known. A dword at FFFF gives 0xFFFF + 2 = 0x10001 and is
    // rejected.
    if (*address + words.size() > 0x10000u) return ctx.UsageError("the value runs past address FFFF");
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("diag mem-write needs a node of 1..127");
    char question[96];
    // The question shows the value as typed and the address as four hexadecimal digits.
    std::snprintf(question, sizeof question, "Write %s to the drive's memory at %04X?", a.value.c_str(), unsigned(*address));
    // A refusal returns before the link is opened, so nothing is sent.
    if (!ctx.Confirm(question)) {
        *ctx.err << "Not confirmed: nothing was written.\n";
        return kExitDrive;
    }
    if (!ctx.OpenLink()) return kExitDrive;
    std::string error;
    if (WriteDataMemory(uint8_t(ctx.node), *address, words, error) != 0) return ctx.DriveFailure(error);
    return kExitOk;
}

struct ReportArgs {
    std::string path;
};

void ReportArguments(CliCommand& cmd, ReportArgs& a) {
    cmd.Text("FILE", a.path, "the report (text); the objects file goes beside it, suffix .cfg")->required();
}

int Report(CliContext& ctx, const ReportArgs& a) {
    if (!NeedsReadingNode(ctx)) return ctx.UsageError("report needs a node of 1..127");
    if (!ctx.OpenLink()) return kExitDrive;
    // The connection supplies the identity fields the report is built from. If it fails, the
    // report is not attempted.
    const ConnectionResult connection = ConnectDrive(uint8_t(ctx.node));
    if (!connection.connected) return ctx.DriveFailure(connection.stopMessage);
    DriveReportRequest rq;
    rq.node = uint8_t(ctx.node);
    rq.path = a.path;
    rq.identity = ReportIdentityOf(connection.fields);
    // Reads the bit that the drive status word holds for missing application firmware.
    rq.noAppFirmware = (DriveStatus & drive::kStatusNoAppFirmware) != 0;
    rq.when = LocalDateTimeText();
    // Called by WriteDriveReport when the objects file already exists. It captures ctx by
    // reference, which is valid because the callback only runs during that call.
    rq.replaceObjects = [&ctx](const std::string& objects) { return ctx.Confirm("Replace " + objects + "?"); };
    DiagData data;
    const DriveReportResult r = WriteDriveReport(rq, data);
    switch (r.outcome) {
        case ReportOutcome::Written: {
            *ctx.out << "Report: " << a.path << "\n";
            if (!r.objectsPath.empty()) *ctx.out << "Objects: " << r.objectsPath << "\n";
            if (!r.leftOut.empty()) {
                *ctx.err << "Left out of the objects file (the drive holds no number there):";
                for (const std::string& name : r.leftOut) *ctx.err << " " << name;
                *ctx.err << "\n";
            }
            // A written report that missed some objects still fails, after the report and objects
            // paths have been printed. The names are joined with ", ".
            if (r.unread.empty()) return kExitOk;
            std::string names;
            for (const std::string& n : r.unread) names += (names.empty() ? "" : ", ") + n;
            return ctx.DriveFailure("The report is incomplete: unable to read " + names + ".");
        }
        case ReportOutcome::ReportNotCreated:
        case ReportOutcome::ObjectsNotCreated:
            return ctx.DriveFailure(r.message + (r.reason.empty() ? "" : " " + r.reason));
        case ReportOutcome::NotReplaced:
        case ReportOutcome::ConnectionLost:
            return ctx.DriveFailure(r.message);
        // Cancelled breaks out of the switch, as does any outcome not listed, and gives the
        // "Cancelled." failure.
        case ReportOutcome::Cancelled:
            break;
    }
    return ctx.DriveFailure("Cancelled.");
}

// Only diag is registered for --json; the other diagnostic commands print text only.
const CliRegistrar kDiag{"diag", "every diagnostics page of the drive", Diag, CliOutput::TextOrJson};
const CliRegistrar kDiagSample{"diag sample", "sample the diagnostic parameters into a capture file", SampleArguments,
                               Sample};
const CliRegistrar kDiagMem{"diag mem", "read words of the drive's data memory", MemArguments, Mem};
const CliRegistrar kDiagMemWrite{"diag mem-write", "write the drive's data memory (asks first; --yes in scripts)",
                                 MemWriteArguments, MemWrite};
const CliRegistrar kReport{"report", "the drive information report and its objects file", ReportArguments, Report};

}  // namespace
