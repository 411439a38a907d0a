#pragma once
// Diagnostic capture records and the drive information report with its objects file.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "factory/Customization.h"  // LocalDateTimeText(): the date and time of the headers
#include "factory/DiagBlocks.h"

// A text with "\n" line ends written with CR LF, as every text file of the tool is.
std::string WithCrLf(const std::string& text);

// One capture record (34 lines; it ends with a line feed) from the texts of the
// diagnostic parameters page.
std::string CaptureRecord(const DiagPage& diagnosticPage, const std::string& when);

// The capture file while sampling runs: replaced or appended to, one record per sample.
// Only a regular file is taken. A replaced file keeps its earlier contents until the
// first record replaces them, so a capture that never gets a sample loses nothing.
class CaptureFile {
public:
    CaptureFile() = default;
    ~CaptureFile() { Close(); }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    // False (with the reason) when the file cannot be opened, cannot be made in its
    // folder, or is not a regular file.
    bool Open(const std::string& path, bool append, std::string& error);
    // False when the record could not be completely written (LastError says why).
    bool Append(const std::string& record);
    void Close();
    bool IsOpen() const { return file_ != nullptr || !replacePath_.empty(); }
    const std::string& LastError() const { return error_; }

private:
    std::FILE* file_ = nullptr;
    std::string replacePath_;  // replaced by the first record
    std::string error_;
};

// The texts of the main window's identity fields, in the report header's order:
// system code, serial number, firmware version, firmware checksum, boot version, boot
// checksum, user version, calibration, temperature, voltage, status.
using ReportIdentity = std::array<std::string, 11>;
struct DriveInfoFields;
// The same texts from a connection's fields (a field it did not reach: its idle text).
ReportIdentity ReportIdentityOf(const DriveInfoFields& fields);

// The objects file beside a report: the report's name with its suffix (if any) replaced
// by ".cfg", in the report's folder; "_objects.cfg" when the report itself is a .cfg.
std::string ReportObjectsPath(const std::string& reportPath);

struct DriveReportRequest {
    uint8_t node = 1;
    std::string path;
    ReportIdentity identity;
    bool noAppFirmware = false;  // status bit 10 at connection: header and errors only
    std::string when;            // LocalDateTimeText() unless a test fixes it
    // Asked before anything is written when the objects file exists already: true
    // replaces it, false stops (nothing written). Empty: never replace.
    std::function<bool(const std::string& objectsPath)> replaceObjects;
};

enum class ReportOutcome {
    Written,            // report (and objects file) complete: open it
    NotReplaced,        // the objects file exists and was not to be replaced: nothing written
    ReportNotCreated,   // "Unable to save to file!"; the objects file is as it was before
    ObjectsNotCreated,  // "Unable to save objects to file!": the report so far is kept
    Cancelled,          // stopped by the user; the report so far is kept, closed
    ConnectionLost,     // the drive stopped answering; the report so far is kept
};

struct DriveReportResult {
    ReportOutcome outcome = ReportOutcome::Written;
    std::string objectsPath;     // empty when no objects file was made
    std::string message;         // what to show for the outcomes that are failures
    std::string reason;          // a failed save: the file and why (permission, disk full, ...)
    // Float objects whose value is not a number: listed in the report with
    // kReportLeftOutNote and left out of the objects file, which stays sendable.
    std::vector<std::string> leftOut;
    // Sections and objects that could not be read: the report holds "<< Unable to read
    // ... >>" or "????" in their place. A report with any is not a complete record.
    std::vector<std::string> unread;
};
constexpr const char* kReportLeftOutNote = "  << not a number: left out of the objects file >>";

// Writes the report for the node. `data` receives every block read, so the window's
// pages can show them afterwards. Object values are read into the report only: the
// shared object value cache (and any unsent edits in it) is left alone, and so is the
// shared commands structure. Progress: 0 to 10 by section, cancel at any exchange.
DriveReportResult WriteDriveReport(const DriveReportRequest& request, DiagData& data,
                                   const OperationProgress& progress = {});
constexpr int kReportSteps = 10;
