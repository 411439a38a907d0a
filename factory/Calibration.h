#pragma once
// Board calibration from the board tester's report: finding the board's record,
// checking its measurements, computing the calibration values, the board family's
// default values, and storing values and board identity into the drive.
//
// Everything works on the texts of the diagnostics window's "Calibration Values" page
// (CalibrationFields), so the window and tqrctl share one behaviour. Nothing here shows
// anything: operations return the messages to show, in order.
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "drive/CalibrationRegisters.h"
#include "factory/DiagBlocks.h"
#include "model/UserMessage.h"

// ---- board family and default values -------------------------------------------------------

enum class BoardFamily {
    Zrb9,     // family A, ZRB9 board (KTY81 thermal sensor)
    FamilyA,  // ZRB04 / ZRB06 (KTY81 thermal sensor)
    FamilyB,  // any other board (LM35 thermal sensor)
};
// Decided from the drive's firmware version text.
BoardFamily BoardFamilyOf(const std::string& firmwareText);

// Items of the thermal sensor selector (SENSTYPE), by the drive's sensor code:
// kSensorTypeNames (factory/DiagBlocks.h).

// The page's editable texts. The ten calibration floats in block order, then the rest.
struct CalibrationFields {
    std::string VRFH, ADCRFH, AVIS, AVIS_PHB, AVVW, AVVW_PHB, AVVWPR, AVVWPR_PHB, AVTEMP, AVVBUS;
    std::string MOTTHWL, MOTTHPL;
    int SENSTYPE = 0;  // item index: 0 "Undefined", 1 "KTY81 121", 2 "LM35"
    std::string AI0GAIN, AI00VOFF, AI1GAIN, AI10VOFF;
    std::string PCODE, RNUM, SNUM;

    // The ten floats in block order (VRFH .. AVVBUS).
    std::array<std::string*, drive::kCalibrationFloats> Floats();
    std::array<const std::string*, drive::kCalibrationFloats> Floats() const;
    bool operator==(const CalibrationFields&) const = default;
};
constexpr const char* kCalibrationFloatNames[drive::kCalibrationFloats] = {
    "VRFH", "ADCRFH", "AVIS", "AVIS_PHB", "AVVW", "AVVW_PHB", "AVVWPR", "AVVWPR_PHB", "AVTEMP", "AVVBUS"};

// "&Def Val": the family's default values into every field of the defaults table.
void ApplyDefaultValues(BoardFamily family, CalibrationFields& fields);

// ---- board identification ---------------------------------------------------------------------

// What the operator types to choose the board: seven characters of serial number, then
// the product code (3 hex digits at 7), product version (2 at 10), mounting revision
// (2 at 12) and PCB revision (2 at 14). Blanks are not part of the id: the tester's
// report may print one between the codes ("AB12345350 0A0302"), the operator may type
// it or not, and both give the same board. A number the id is too short to hold is 255.
struct BoardId {
    uint32_t productCode = 255;
    uint32_t productVersion = 255;
    uint32_t mountingRevision = 255;
    uint32_t pcbRevision = 255;
};
constexpr std::size_t kBoardSerialChars = 7;
constexpr std::size_t kBoardIdChars = 16;  // serial, product code, version, two revisions
// The id without its blanks.
std::string BoardIdText(const std::string& typed);
// Nothing when every code the id holds is hexadecimal and nothing follows the PCB
// revision; else the refusal, naming the code (nothing is imported or stored).
std::optional<std::string> BoardIdRefusal(const std::string& typed);
BoardId ParseBoardId(const std::string& text);
// The codes as STORE will write them (PCODE, RNUM) and as the page's labels show them:
// "0350000A (ZRB04 V0A), 00030002 (Mount R03 PCB-02)".
std::string BoardIdCodesText(const BoardId& id);

// ---- tester report ------------------------------------------------------------------------------

// The measurements of one record, in report order (line 9 column A first).
enum class Measure {
    VCC, P5, P33, VREF, pVA, M11, M12A, M12B, M13A, M13B, M14A, VAA_Rp, VBB_Rp, VAA_Rn, VBB_Rn,
    VAA_p, VBB_p, VAA_n, VBB_n, M18, M19A, M19B, M20, AIN0_OFF, AIN0_GAIN, AIN1_OFF, AIN1_GAIN,
    Count
};
constexpr int kMeasureCount = int(Measure::Count);
const char* MeasureName(Measure m);

struct TesterRecord {
    std::array<float, kMeasureCount> value{};     // 0 when missing
    std::array<bool, kMeasureCount> present{};    // a number was read at its position
    int VAAp_Div = 0, VBBp_Div = 0, VAAn_Div = 0, VBBn_Div = 0;  // 30, 40, or 0 when missing
    float operator[](Measure m) const { return value[std::size_t(m)]; }
    bool Has(Measure m) const { return present[std::size_t(m)]; }
};

struct ReportSearch {
    int records = 0;       // records in the report
    bool matched = false;  // a record's identification line contained the text
    TesterRecord record;   // the last matching record (a fresh record: nothing of earlier ones)
};
// Reads a tester report. A record starts at a line containing "DALK s.n.c." (record line
// 1); its line 7 identifies the board; lines 9 to 30 carry the measurements. Lines are
// taken 127 characters at a time, as the tester's own tools read them. The board text
// and the identification line are compared without their blanks. An empty text matches
// every record, so the last record wins.
ReportSearch SearchTesterReport(std::istream& report, const std::string& boardText);

// ---- checks and arithmetic ---------------------------------------------------------------------

constexpr const char* kCalibrationErrorTitle = "System Error";
constexpr const char* kToleranceFormat = "Board calibration data out of tolerance:\n %s Value: %f Min: %f Max: %f";
constexpr const char* kWrongDataMessage = "Wrong data found!";

// The fixed tolerances in checking order; nothing when the record passes.
std::optional<UserMessage> CheckTolerances(const TesterRecord& record);
// Every value the arithmetic uses must be present, finite and plausible (nothing may
// divide by zero or give a value the drive cannot hold); nothing when it is.
std::optional<UserMessage> CheckCompleteness(const TesterRecord& record);

// The result file's lines (without line ends), as checked.
std::vector<std::string> ImportResultLines(const TesterRecord& record, const std::string& boardText);

// Computes the calibration values into `fields` (VRFH .. AVVWPR_PHB, AI0GAIN, AI00VOFF,
// AI1GAIN, AI10VOFF) in single precision; returns the warnings for analog inputs left
// at their defaults. The record must have passed both checks.
std::vector<UserMessage> ComputeCalibration(const TesterRecord& record, BoardFamily family,
                                            CalibrationFields& fields);

// ---- import ---------------------------------------------------------------------------------------

constexpr const char* kUnknownBoardMessage = "Unknown board connected (try to connect again)!";
constexpr const char* kCannotOpenReportMessage = "Cannot open SPEA file!";
constexpr const char* kBoardNotFoundMessage = "Board serial number not found!";
constexpr const char* kImportedMessage = "Calibration values succesfully imported!";
constexpr const char* kUnknownDriveVersion = "<< UNKNOWN >>";
constexpr const char* kResultFileName = "Result_Spea.txt";
constexpr const char* kTesterReportName = "ZRB0405TAR";

struct ImportRequest {
    std::string reportPath;       // the tester report (TesterReportPath())
    std::string boardText;        // what the operator typed ("" = the last tested board)
    std::string firmwareText;     // the drive's firmware version text (board family)
    std::string driveVersionText; // the main window's drive version field
    std::string resultPath;       // ImportResultPath()
};

enum class ImportStatus {
    Imported,   // fields computed; the result file was written
    NotFound,   // no record matched: defaults and identity fields were filled
    Refused,    // fields unchanged (unknown board, report missing, tolerance, bad data)
};

struct ImportOutcome {
    ImportStatus status = ImportStatus::Refused;
    bool badBoardId = false;  // refused for the typed id itself (bad input)
    std::vector<UserMessage> messages;  // to show in order
    bool resultWritten = false;
    std::string resultPath;
};
// "&Import". `fields` changes only as the status says.
ImportOutcome ImportCalibration(const ImportRequest& request, CalibrationFields& fields);

// Where the tester report is read from: the "testerReport" entry of the [calibration]
// group of tqrmon.ini in the settings folder, default <settings folder>/SPEA/ZRB0405TAR
// (the tester's share mounted or copied there).
std::string TesterReportPath();
std::string ImportResultPath();  // <settings folder>/Result_Spea.txt

// ---- the drive's blocks and STORE -----------------------------------------------------------------

struct CalibrationBlocks {
    std::array<uint8_t, drive::kCalibrationBytes> calibration{};
    std::array<uint8_t, drive::kAnalogCalibrationBytes> analog{};
    uint32_t serial = 0, product = 0, revision = 0;
};
// Reads the calibration block (this read decides failure), the analog input block
// (zeros when it fails) and the serial number, product code and revision.
std::optional<CalibrationBlocks> ReadCalibrationBlocks(uint8_t node);
// The page's texts for what was read.
CalibrationFields FieldsOfBlocks(const CalibrationBlocks& blocks);

// The images STORE writes; nothing with the refusal to show when a field does not
// read. `base` is what was last read (its bytes outside the fields go back unchanged).
struct CalibrationImages {
    std::array<uint8_t, drive::kBoardIdentityBytes> identity{};
    std::array<uint8_t, drive::kCalibrationBytes> calibration{};
    std::array<uint8_t, drive::kAnalogCalibrationBytes> analog{};
    uint32_t serial = 0, product = 0, revision = 0;
};
struct ImagesOrRefusal {
    std::optional<CalibrationImages> images;
    UserMessage refusal;
};
ImagesOrRefusal BuildCalibrationImages(const CalibrationFields& fields, const CalibrationBlocks& base);

// The board name and revision labels of the "Product_Id" group: ProductCodeLabel and
// RevisionLabel (factory/DiagBlocks.h).

constexpr const char* kCalibrationNotSetMessage = "Unable to set calibration values to drive!";
constexpr const char* kNoFirmwareVersionMessage = "Unable to get firmware version!";
constexpr const char* kInvalidSerialMessage = "Not Valid Serial Number! Calibration procedure aborted!";
constexpr const char* kStoredMessage = "Calibration values stored succesfully!";

struct StoreOutcome {
    bool ok = false;
    std::vector<UserMessage> messages;  // to show in order
    bool zrb9Defaults = false;          // the fields were replaced by the ZRB9 defaults
    bool labelsRefreshed = false;       // the fields read: the labels below are the new ones
    std::string productLabel, revisionLabel;
    int writes = 0;                     // writes the drive accepted
};
using WaitMs = std::function<void(int ms)>;
// "&STORE": identity, calibration and analog images, then the node number and bit
// rate written back with their guard bytes. Every field is checked before anything is
// written; any failed write ends it with the failure message. `fields` receives the
// ZRB9 defaults on a ZRB9 board. `wait` is LinkWaitMs unless a test gives its clock.
StoreOutcome StoreCalibration(uint8_t node, CalibrationFields& fields, const CalibrationBlocks& base,
                              const WaitMs& wait = {});
