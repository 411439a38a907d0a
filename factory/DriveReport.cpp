/*
 * Turns diagnostic data read from a drive into text files: capture records written one per sample
 * to a capture file, and a drive information report with an objects file beside it. Report and
 * objects text builds up in memory in TextOut and is saved whole on Close, with every line end
 * turned to CR LF by WithCrLf. WriteDriveReport writes the identity header and the error buffer.
 * Unless the request says there is no application firmware, it then writes five diagnostic
 * sections, each dictionary object and the commands structure, checking for cancel or a dead link
 * between exchanges. The objects file is saved before the report, and is put back or removed if
 * the report cannot be saved.
 */
#include "factory/DriveReport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/SafeFile.h"
#include "common/Text.h"
#include "model/CommandsStructure.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"

namespace {

// Separator of 51 hyphens between report sections and around the capture table.
const std::string kHyphens(51, '-');

// The capture lines: label column, the phase-A and phase-B control and the unit text.
struct CaptureLine {
    const char* format;
    // Control name without its phase: CaptureRecord adds "_PHA" and "_PHB", so "IT" is read as
    // IT_PHA and IT_PHB, and each format takes those two texts in that order.
    const char* control;
};

// Row order of every capture record. Its 28 rows, the four header lines, the Vbus line and the
// closing hyphens make the 34 lines of a record.
constexpr CaptureLine kCaptureLines[] = {
    {"Itarget:    %8s A            %8s A", "IT"},     {"Im media:   %8s A            %8s A", "IMM"},
    {"Im (n):     %8s A            %8s A", "IMN"},    {"Im (n-1):   %8s A            %8s A", "IMN1"},
    {"I  (n):     %8s A            %8s A", "IN"},     {"I  (n-1):   %8s A            %8s A", "IN1"},
    {"I  (n-2):   %8s A            %8s A", "IN2"},    {"V media:    %8s V            %8s V", "VM"},
    {"V  (n):     %8s V            %8s V", "VN"},     {"V  (n-1):   %8s V            %8s V", "VN1"},
    {"V  (n-2):   %8s V            %8s V", "VN2"},    {"Vric (n):   %8s V            %8s V", "VRICN"},
    {"Vric (n-1): %8s V            %8s V", "VRICN1"}, {"Vric (n-2): %8s V            %8s V", "VRICN2"},
    {"Vric media: %8s V            %8s V", "VRICM"},  {"U (n+1):    %8s V            %8s V", "UNP1"},
    {"U (n):      %8s V            %8s V", "UN"},     {"U (n-1):    %8s V            %8s V", "UN1"},
    {"U (n-2):    %8s V            %8s V", "UN2"},    {"BEMF (n):   %8s V            %8s V", "BEMFN"},
    {"BEMF (n-1): %8s V            %8s V", "BEMFN1"}, {"BEMF (n-2): %8s V            %8s V", "BEMFN2"},
    {"K2:         %8s              %8s", "K2"},        {"K3:         %8s              %8s", "K3"},
    {"K4:         %8s              %8s", "K4"},        {"K5:         %8s              %8s", "K5"},
    {"R:            %8s OHM         %8s OHM", "R"},    {"L:            %8s H           %8s H ", "L"},
};

// The report and objects files as they are written: every "\n" goes out as CR LF. The
// text is kept until Close, which saves it whole (common/SafeFile.h): reading a drive takes
// a while, and a kill meanwhile must leave the previous files as they were, never half
// of a report or of an objects file that is later sent to a drive. A file made with
// `keepPart` false is saved only by an explicit Close: a report stopped part-way keeps
// what it has, an objects file stopped part-way is never saved.
class TextOut {
public:
    // With keepPart true the destructor saves whatever was written, so a report left by an early
    // return keeps its text. With false that text is dropped unless Close was called.
    explicit TextOut(bool keepPart) : keepPart_(keepPart) {}
    // Whether the file can be saved there: its folder takes a new file and nothing but
    // a regular file is in its place. Nothing is written yet. False with the reason.
    bool Create(const std::string& path, std::string& why) {
        // A path that does not exist yet passes: stat fails and only the folder is checked.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            why = path + " is not a regular file";
            return false;
        }
        const std::string folder = std::filesystem::path(path).parent_path().string();
        // A bare file name has an empty parent, so the current folder is checked. Write and search
        // rights on it are both needed to make a file there.
        if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        // Only the path is kept; the disk is first touched at Close.
        path_ = path;
        open_ = true;
        return true;
    }
    void Write(const std::string& text) {
        // Text written before a successful Create or after Close is dropped.
        if (open_) text_ += WithCrLf(text);
    }
    // Saves the file; false with the reason (the path and the system's words).
    bool Close(std::string& why) {
        // A second Close returns the first one's result without saving again, and a Close with no
        // successful Create returns true.
        if (!open_) return ok_;
        open_ = false;
        // ok_ stays false once a save fails, so later Close calls keep reporting the failure.
        if (!SaveFileSafely(path_, text_, why)) ok_ = false;
        return ok_;
    }
    ~TextOut() {
        std::string unused;
        // The reason is discarded because a destructor has nowhere to report it.
        if (keepPart_) Close(unused);
    }

private:
    bool keepPart_;
    std::string path_;
    std::string text_;
    bool open_ = false;
    bool ok_ = true;
};

// What the objects file held before this report replaced it, to put back when the report
// itself cannot be saved: the two files go together.
struct ObjectsBefore {
    // True unless the file could not be opened, so a file too large to keep still counts as
    // existing.
    bool existed = false;
    // Only an Ok read can be restored; text holds the contents only in that case.
    bool readable = false;
    std::string text;
};

ObjectsBefore KeepObjectsFile(const std::string& path) {
    ObjectsBefore before;
    std::string why;
    // The same bound serves as both the byte limit and the line-length limit, since ReadFileLimits
    // takes maxBytes and then maxLineChars.
    const ReadFileStatus status = ReadFileBounded(path, {kConfigFileMaxBytes, kConfigFileMaxBytes}, before.text, why);
    before.existed = status != ReadFileStatus::CannotOpen;
    before.readable = status == ReadFileStatus::Ok;
    return before;
}

void PutObjectsFileBack(const std::string& path, const ObjectsBefore& before) {
    std::string why;
    // A readable earlier file is saved back whole. If it was unreadable or the save fails, the new
    // objects file is removed instead, with any removal error ignored.
    if (before.readable && SaveFileSafely(path, before.text, why)) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

struct Section {
    const char* title;
    const char* failure;
};

void WriteFieldLines(TextOut& out, const DiagPage& page,
                     std::initializer_list<std::pair<const char*, const char*>> lines) {
    // Each pair is a printf format with one %s and the control whose FieldText fills it, written
    // in list order.
    for (const auto& [format, control] : lines) out.Write(StrPrintf(format, FieldText(page, control).c_str()));
}

}  // namespace

// Puts CR before every LF and copies everything else unchanged: "a\nb" becomes "a\r\nb", and a
// lone '\r' stays as it is. The reserve allows one extra byte per 16 characters before the string
// grows.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The header gives the capture time and the phase columns, followed by one line per kCaptureLines
// row, the bus voltage and a closing separator. The record ends in "\n", so records appended one
// after another stay on separate lines.
std::string CaptureRecord(const DiagPage& page, const std::string& when) {
    std::string r = "TQR Drive Diagnostic captured on : " + when;
    r += "\n" + kHyphens + "\n             PHASE A               PHASE B\n" + kHyphens;
    for (const CaptureLine& line : kCaptureLines) {
        // FieldText gets the control plus the phase suffix, e.g. "VM_PHA" and "VM_PHB" for the V
        // media row.
        const std::string a = FieldText(page, std::string(line.control) + "_PHA");
        const std::string b = FieldText(page, std::string(line.control) + "_PHB");
        r += "\n" + StrPrintf(line.format, a.c_str(), b.c_str());
    }
    r += "\n" + StrPrintf("Vbus:       %8s V", FieldText(page, "VBUS").c_str());
    r += "\n" + kHyphens + "\n";
    return r;
}

namespace {
// Only a regular file (or nothing yet) may be a capture file: a FIFO would hang the
// sampling, a device would swallow it.
bool RefusedCaptureTarget(const std::string& path, std::string& error) {
    // Same test as TextOut::Create: a missing path is accepted.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return true;
    }
    return false;
}
}  // namespace

bool CaptureFile::Open(const std::string& path, bool append, std::string& error) {
    // Closing first drops any earlier file or pending replacement, so an Open that fails leaves
    // the object closed.
    Close();
    if (RefusedCaptureTarget(path, error)) return false;
    if (append) {
        // Append mode creates the file when it is missing and writes each record after what is
        // already there.
        file_ = std::fopen(path.c_str(), "ab");
        if (!file_) error = path + ": " + std::strerror(errno);
        return file_ != nullptr;
    }
    // A new capture replaces the file only with its first record (a whole one, through
    // the safe save): a capture whose first sample fails leaves the earlier file as it
    // was. Here only whether the file can be made there.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // No file is opened here: IsOpen is true through replacePath_, and the first Append does the
    // replacing.
    replacePath_ = path;
    return true;
}

bool CaptureFile::Append(const std::string& record) {
    // Converted once, so the record goes out byte for byte in CR LF form on both paths below.
    const std::string out = WithCrLf(record);
    if (!replacePath_.empty()) {
        // The pending path is taken and cleared before saving, so a failed first save is not
        // retried: file_ stays null and later Append calls return false.
        const std::string path = std::move(replacePath_);
        replacePath_.clear();
        if (!SaveFileSafely(path, out, error_)) return false;
        // Checked again after the save, before the file is opened for the records that follow.
        if (RefusedCaptureTarget(path, error_)) return false;
        file_ = std::fopen(path.c_str(), "ab");
        if (!file_) error_ = path + ": " + std::strerror(errno);
        return file_ != nullptr;
    }
    if (!file_) return false;
    // fflush after each record makes every sample reach the file as it is taken. A short write or
    // a failed flush returns false with errno's text.
    if (std::fwrite(out.data(), 1, out.size(), file_) == out.size() && std::fflush(file_) == 0) return true;
    error_ = std::strerror(errno);
    return false;
}

void CaptureFile::Close() {
    // Repeated calls do nothing more, because file_ is nulled after fclose.
    if (file_) std::fclose(file_);
    file_ = nullptr;
    replacePath_.clear();
}

ReportIdentity ReportIdentityOf(const DriveInfoFields& fields) {
    // These are the texts a disconnected window shows, used for fields the connection did not
    // reach. A field missing from both becomes an empty string.
    const DriveInfoFields idle = DisconnectedFields();
    using Field = std::optional<std::string> DriveInfoFields::*;
    // Pointers to the 11 members in the header's order. The count matches ReportIdentity's size,
    // which bounds the loop below.
    static const Field kOrder[] = {&DriveInfoFields::systemCode,      &DriveInfoFields::serialNumber,
                                   &DriveInfoFields::firmwareVersion, &DriveInfoFields::firmwareChecksum,
                                   &DriveInfoFields::bootVersion,     &DriveInfoFields::bootChecksum,
                                   &DriveInfoFields::userVersion,     &DriveInfoFields::calibration,
                                   &DriveInfoFields::temperature,     &DriveInfoFields::voltage,
                                   &DriveInfoFields::driveStatus};
    ReportIdentity id;
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = (fields.*kOrder[i]).value_or((idle.*kOrder[i]).value_or(""));
    return id;
}

// Examples: "r/a.txt" and "r/a" give "r/a.cfg". For "r/a.cfg", replace_extension gives back the
// same path, so "r/a_objects.cfg" is used instead.
std::string ReportObjectsPath(const std::string& reportPath) {
    std::filesystem::path p(reportPath);
    std::filesystem::path objects = p;
    objects.replace_extension(".cfg");
    if (objects == p) objects = p.parent_path() / (p.stem().string() + "_objects.cfg");
    return objects.string();
}

DriveReportResult WriteDriveReport(const DriveReportRequest& rq, DiagData& data, const OperationProgress& progress) {
    DriveReportResult result;
    // Without application firmware the report holds only the header and the error buffer, and no
    // objects file is checked or made.
    const bool withObjects = !rq.noAppFirmware;
    const std::string objectsPath = ReportObjectsPath(rq.path);
    std::error_code ec;
    // Asked before anything is written; an error from exists counts as no file. With no callback,
    // or a false answer, the function ends here with nothing written.
    if (withObjects && std::filesystem::exists(objectsPath, ec) && !(rq.replaceObjects && rq.replaceObjects(objectsPath))) {
        result.outcome = ReportOutcome::NotReplaced;
        result.message = "The objects file " + objectsPath + " exists: nothing was written.";
        return result;
    }
    // Lives until return: its destructor saves the part already written, which the Cancelled and
    // ConnectionLost outcomes rely on.
    TextOut report(true);
    if (!report.Create(rq.path, result.reason)) {
        result.outcome = ReportOutcome::ReportNotCreated;
        result.message = "Unable to save to file!";
        return result;
    }
    // Held for the whole report and released on every return.
    LinkBusyGuard busy;
    const uint8_t node = rq.node;
    // Stops the report where it is when the user cancels or the drive is gone.
    auto stopped = [&](int step, const std::string& what) {
        if (LinkSeemsDead(Link())) {
            result.outcome = ReportOutcome::ConnectionLost;
            result.message = LinkLostText(Link(), SerialPort());
            report.Write(std::string("\n<< Report cut short: ") + kConnectionLostMessage + " >>\n");
            return true;
        }
        if (!progress.Step(step, kReportSteps, what)) {
            result.outcome = ReportOutcome::Cancelled;
            return true;
        }
        return false;
    };

    // Its answer is ignored, so step 1 is the first point where a cancel is seen.
    progress.Step(0, kReportSteps, "Header");
    report.Write("TQR Drive Info captured on : " + rq.when + "\n" + kHyphens);
    static const char* const kHeader[] = {
        "\n DRIVE VERSION : %s",  "\n DRIVE SERIAL #: %s",    "\n Firmware Ver. : %s", "\n Firmware Ck   : %s",
        "\n Boot Version  : %s",  "\n Boot Checksum : %s",    "\n User Version  : %s", "\n DRIVE Calibr. : %s",
        "\n DRIVE Temp.   : %s °C", "\n DRIVE Voltage : %s Vdc", "\n DRIVE_Status  : %s"};
    // kHeader has 11 formats, one for each identity text, in the same order.
    for (std::size_t i = 0; i < rq.identity.size(); ++i) report.Write(StrPrintf(kHeader[i], rq.identity[i].c_str()));
    report.Write("\n" + kHyphens);

    if (stopped(1, "Error buffer")) return result;
    report.Write("\nBUFFER ERRORS:\n");
    ErrorBuffer errors;
    // A nonzero return is a failed read: the report notes it and the section name goes into
    // unread.
    if (ReadErrorBuffer(node, errors) != 0) {
        report.Write("\n<< Unable to read Buffer_Errors >> ");
        result.unread.push_back("Buffer_Errors");
    } else {
        for (const ErrorEntry& e : errors) {
            // Zero codes are empty slots and are not written. Codes at or above kErrorNameCount
            // have no name in the table.
            if (e.code == 0) continue;
            if (e.code < kErrorNameCount)
                report.Write(StrPrintf("\n %s at %s", ErrorNameTable[e.code], WorkingTimeText(int32_t(e.time)).c_str()));
            else
                report.Write("\n  Undefined error!");
        }
    }

    if (withObjects) {
        // Returns false only when stopped. read returns 0 on success, and write runs only after a
        // successful read. A failed read is noted in the report and in unread, and the next
        // section still runs.
        auto section = [&](int step, const char* title, const char* failure, auto read, auto write) {
            if (stopped(step, title)) return false;
            report.Write("\n" + kHyphens + "\n" + title + ":\n");
            if (read() != 0) {
                report.Write(std::string("\n<< Unable to read ") + failure + " >> ");
                result.unread.push_back(failure);
            } else
                write();
            return true;
        };
        if (!section(2, "Working Parameters", "Working Parameters", [&] { return ReadDiagWorkingParameters(node, data); },
                     [&] {
                         const DiagPage p = WorkingPage(data);
                         WriteFieldLines(report, p,
                                         {{"\n Min Temperature : %s", "MIN_TEMP"},
                                          {"\n Max Temperature : %s", "MAX_TEMP"},
                                          {"\n Avg Temperature : %s", "AVG_TEMP"}});
                         report.Write(StrPrintf("\n Working Hours   : %sH %sM %sS", FieldText(p, "WORK_HH").c_str(),
                                             FieldText(p, "WORK_HM").c_str(), FieldText(p, "WORK_HS").c_str()));
                         WriteFieldLines(report, p,
                                         {{"\n Burnin Hours    : %sH", "BURN_H"}, {"\n Switch on Count : %s", "SWON_CNT"}});
                     }))
            return result;
        if (!section(3, "Alarms", "Alarms", [&] { return ReadAlarmCounters(node, data); },
                     [&] {
                         for (const DiagField& f : AlarmsPage(data)) {
                             std::string name = f.label;  // "Srv Counter" is written "SRV Counter"
                             // The label is upper-cased and cut at its first space. A label with
                             // no space is kept whole, so "Over" becomes "OVER Counter".
                             for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
                             name = name.substr(0, name.find(' ')) + " Counter";
                             report.Write(StrPrintf("\n %-16s: %s", name.c_str(), f.text.c_str()));
                         }
                     }))
            return result;
        if (!section(4, "Calibration Values", "Calibration Values", [&] { return ReadCalibration(node, data); },
                     [&] {
                         const DiagPage p = CalibrationPage(data);
                         WriteFieldLines(report, p,
                                         {{"\n Vrfh            : %s", "VRFH"},       {"\n ADC rfh         : %s", "ADCRFH"},
                                          {"\n AV Is           : %s", "AVIS"},       {"\n AV Is PHB       : %s", "AVIS_PHB"},
                                          {"\n AV Vw           : %s", "AVVW"},       {"\n AV Vw PHB       : %s", "AVVW_PHB"},
                                          {"\n AV Vw + res     : %s", "AVVWPR"},     {"\n AV Vw + res PHB : %s", "AVVWPR_PHB"},
                                          {"\n AV Temp         : %s", "AVTEMP"},     {"\n AV Vbus         : %s", "AVVBUS"},
                                          {"\n Mot. Th. W. Lim : %s", "MOTTHWL"},    {"\n Mot. Th. P. Lim : %s", "MOTTHPL"},
                                          {"\n Thermal Sensor  : %s", "SENSTYPE"}});
                         report.Write(StrPrintf("\n Product_Code    : %s %s", FieldText(p, "PCODE").c_str(),
                                             FieldText(p, "PCODE_LABEL").c_str()));
                         report.Write(StrPrintf("\n Revision_Number : %s %s", FieldText(p, "RNUM").c_str(),
                                             FieldText(p, "RNUM_LABEL").c_str()));
                     }))
            return result;
        if (!section(5, "ADC Values", "ADC Values", [&] { return ReadAdcOffsets(node, data); },
                     [&] {
                         const DiagPage p = AdcOffsetsPage(data);
                         static const struct {
                             const char* name;
                             const char* control;
                             const char* unit;
                         } kAdc[] = {{"K1Is", "K1IS", ""},           {"K1Vw", "K1VW", ""},
                                     {"K1Vw + res", "K1VWPR", ""},   {"ADC bit 0A", "ADCB0A", ""},
                                     {"ADC 0A", "ADC0A", " V"},      {"ADC bit 0V Vw", "ADCB0VVW", ""},
                                     {"ADC 0V Vw", "ADC0VVW", " V"}, {"ADC bit 0V Vw + r", "ADCB0VVWPR", ""},
                                     {"ADC 0V Vw + r", "ADC0VVWPR", " V"}};
                         // Each of the 9 entries gives two lines, phase A then phase B, 18 in all.
                         // The control gets "_PHA" or "_PHB", as the capture rows do.
                         for (const auto& a : kAdc)
                             for (const char* ph : {"PHA", "PHB"}) {
                                 const std::string name = std::string(a.name) + " " + ph;
                                 report.Write(StrPrintf("\n %-21s: %s%s", name.c_str(),
                                                     FieldText(p, std::string(a.control) + "_" + ph).c_str(), a.unit));
                             }
                     }))
            return result;
        if (!section(6, "Internal Peripherals", "Internal Peripherals", [&] { return ReadInternalPeripherals(node, data); },
                     [&] {
                         // Every peripheral field except EESPI_WRITE_CNT, in the page's order.
                         for (const DiagField& f : PeripheralsPage(data))
                             if (f.control != "EESPI_WRITE_CNT")
                                 report.Write(StrPrintf("\n %-21s: %s", f.label.c_str(), f.text.c_str()));
                     }))
            return result;

        if (stopped(7, "Drive Objects")) return result;
        report.Write("\n" + kHyphens + "\nDrive Objects:\n");
        // With keepPart false, any return before objects.Close below drops the objects text, so an
        // existing objects file is not touched.
        TextOut objects(false);
        if (!objects.Create(objectsPath, result.reason)) {
            std::string unused;
            // The report so far is still saved, and result.reason holds the reason from the
            // objects Create.
            report.Close(unused);
            result.outcome = ReportOutcome::ObjectsNotCreated;
            result.message = "Unable to save objects to file!";
            return result;
        }
        // The header lines a configuration file starts with, so the result reads as one.
        objects.Write(std::string(kConfigMagicLine) + "\n" + kConfigObjectsLine + "\n");
        const ObjectDescriptor* table = ActiveDictionary();
        // The dictionary ends at the row whose index is kEndOfTable.
        for (int row = 0; table[row].index != kEndOfTable; ++row) {
            const ObjectDescriptor& o = table[row];
            // The first 50 objects report as step 7 and the rest as step 8, so the progress moves
            // during a long table.
            if (stopped(row >= 50 ? 8 : 7, o.name)) return result;
            report.Write(StrPrintf("\n %04X %-26s = ", unsigned(o.index), o.name));
            if (ReadObject(node, uint16_t(o.index), o.size) != 0) {
                report.Write("????");
                result.unread.push_back(o.name);
                continue;
            }
            // Objects of size 1 keep only the low 16 bits. The same bits are reinterpreted as a
            // float, both for float objects and for the objects line.
            const uint32_t value = o.size == 1 ? (Link().lastValue & 0xFFFFu) : Link().lastValue;
            float f;
            std::memcpy(&f, &value, 4);
            if (o.isFloat)
                report.Write(StrPrintf("%.4f", double(f)));
            else
                report.Write(o.size == 1 ? std::to_string(value) : std::to_string(int32_t(value)));
            // Read-only objects go into the report only; the objects file holds just what can be
            // sent back.
            if (o.readOnly) continue;
            // A float that is not a number would make the objects file unsendable (a
            // configuration file holds finite floats only): it is left out, and said.
            if (o.isFloat && !std::isfinite(f)) {
                report.Write(kReportLeftOutNote);
                result.leftOut.push_back(o.name);
                continue;
            }
            // The line holds the index and the raw value in hex, then the bits read as a float.
            // Index 0x2001 holding 5 gives "2001 5 0.000000".
            objects.Write(StrPrintf("%x %x %f\n", unsigned(o.index), unsigned(value), double(f)));
        }

        if (stopped(9, "Commands structure")) return result;
        report.Write("\n" + kHyphens + "\nCommand_Struct:\n");
        objects.Write(std::string(kConfigCommandsLine) + "\n");
        // Read through the shared record, then give it back as it was: the commands
        // structure window may hold edits not yet sent.
        const CommandsStructureRecord kept = CommandsStructure;
        // A zero return is success. The record just read is copied out before the shared one is
        // restored.
        const bool read = ReadCommandsStructure(node) == 0;
        const CommandsStructureRecord drive = CommandsStructure;
        CommandsStructure = kept;
        // Without a read, the objects file ends with the commands header line only.
        if (!read) result.unread.push_back("Command_Struct");
        if (read) {
            // The header and command lines in full, as configuration files hold them, so
            // that the tool's own "Open Cfg" and send/compare take the file.
            objects.Write(StrPrintf("%x %x %d %d %d %d\n", unsigned(drive.NumCmds), unsigned(drive.PtrCmd),
                                 int(drive.WorkMode), int(drive.AnMinSpeed), int(drive.AnMaxSpeed),
                                 int(drive.EgMaxSpeed)));
            for (const CommandEntry& c : drive.Commands) {
                objects.Write(StrPrintf("%x %d %d %d %d %x\n", unsigned(c.Cmd()), int(c.Par0()), int(c.Accel()),
                                     int(c.Decel()), int(c.Vel()), unsigned(int(int16_t(c.ParVar())))));
                report.Write(StrPrintf("\n CMD: %04x Par0: %5d A: %4d D: %4d V: %5d", unsigned(c.Cmd()), int(c.Par0()),
                                    int(c.Accel()), int(c.Decel()), int(c.Vel())));
            }
        }
        // The objects file first: a stop between the two saves leaves a new objects file
        // beside the old report, never a new report beside old objects. A report that
        // then cannot be saved takes the objects file back with it.
        const ObjectsBefore before = KeepObjectsFile(objectsPath);
        // A failed objects save still saves the report, and objectsPath stays empty.
        if (!objects.Close(result.reason)) {
            std::string unused;
            report.Close(unused);
            result.outcome = ReportOutcome::ObjectsNotCreated;
            result.message = "Unable to save objects to file!";
            return result;
        }
        // Named only once it is saved: a report stopped part-way leaves no objects file.
        result.objectsPath = objectsPath;
        // Step 10 of 10. Its answer is ignored because the objects file is already saved.
        progress.Step(kReportSteps, kReportSteps, "");
        report.Write("\n" + kHyphens);
        if (!report.Close(result.reason)) {
            // With no earlier objects file the new one is removed. With one, it is put back, or
            // the new file is removed if it cannot be put back.
            if (before.existed) PutObjectsFileBack(objectsPath, before);
            else std::filesystem::remove(objectsPath, ec);
            result.objectsPath.clear();
            result.outcome = ReportOutcome::ReportNotCreated;
            result.message = "Unable to save to file!";
        }
        return result;
    }
    // Reached only without application firmware. The report is saved by an explicit Close so that
    // a failure can be reported.
    report.Write("\n" + kHyphens);
    if (!report.Close(result.reason)) {
        result.outcome = ReportOutcome::ReportNotCreated;
        result.message = "Unable to save to file!";
    }
    return result;
}
