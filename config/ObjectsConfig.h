#pragma once
// The drive objects configuration: the list lines of the writable objects, editing one
// cached value from typed text, and reading every object from a drive or writing the
// selected ones to it. The windows and tqrctl show what these return.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "model/ObjectDictionary.h"

// ---- list lines ----------------------------------------------------------------------

constexpr int kConfigNameWidth = 28;

// "1010  Min_Current                  = 500 (1F4H)"; a float row shows its float in the
// general format. The name is the display name (alias of a user variable).
std::string ObjectConfigLine(int row, char decimalSeparator = '.');
// The value part alone: "500 (1F4H)" or "1.5".
std::string ObjectConfigValue(int row, char decimalSeparator = '.');
// The text the edit box starts with: the float, or the integer as signed decimal.
std::string ObjectEditText(int row, char decimalSeparator = '.');
// The register index at the start of a list line (hexadecimal), or -1.
int32_t LineRegisterIndex(const std::string& line);

// The writable (not read-only) rows of a category, in table order.
std::vector<int> WritableRowsOfCategory(int category);

// Narrowing a list as the user types: the filter matches a row when its display name or
// dictionary name contains it (case-insensitive) or its index in hexadecimal starts
// with it (an optional leading "0x" is ignored). An empty filter matches every row.
bool RowMatchesFilter(int row, const std::string& filter);

// ---- editing a value -------------------------------------------------------------------

struct ValueEditResult {
    bool ok = false;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string error;  // why the text was refused
};

constexpr const char* kInvalidValueMessage =
    "Invalid value! Type a decimal number, a float (1.5, 1,5, 1E3) or a hexadecimal number ending with H (1F4H).";
constexpr const char* kOneRegisterRangeMessage =
    "Value out of range! This object holds one register: type a value from -32768 to 65535.";
constexpr const char* kTwoRegisterRangeMessage =
    "Value out of range! Type a value from -2147483648 to 4294967295 (FFFFFFFFH).";

// The value a typed text gives a row, starting from the row's current cache entry:
// upper-cased and first ',' to '.'; a text ending in H is hexadecimal into the integer
// (a float row takes the integer converted); a float text is read into the float (an
// integer row takes it truncated toward zero); any other text is a signed decimal into
// the integer (a float row takes it converted). The whole text must parse and the
// value must fit the row's registers, or nothing changes and `error` says why.
ValueEditResult ParseConfigValueText(const std::string& text, const ObjectDescriptor& row,
                                     const ObjectCacheEntry& current);

// Applies an edit to the cache: the new values and the selected mark. The result of
// ParseConfigValueText must be ok.
void ApplyValueEdit(int row, const ValueEditResult& edit);

// ---- what the drive holds ----------------------------------------------------------------

// The last value read from (or successfully written to) the drive, by register index,
// so a window can show the objects whose cached value the drive does not hold yet.
void RememberDriveValue(int row);  // the row's current cache value is what the drive holds
void ForgetDriveValue(int row);
void ForgetDriveValues();
// True when the drive's value is known and differs from the cached one.
bool DiffersFromDrive(int row);

// ---- reading and writing objects ----------------------------------------------------------

constexpr const char* kNoConnectionMessage = "Unable to establish a connection with the drive!";
constexpr const char* kGetReportHeader =
    "Not all Drive Objects uploaded! Probably drive firmware is older than PC Tool. Objects:\n\r";
constexpr const char* kGetUnselectedNote =
    "\r\nThese objects keep their previous values and were unselected, so that Send to Drive does not write them.";
constexpr const char* kGetSuccessMessage = "Drive Objects uploaded succesfully!";
constexpr const char* kSendReportHeader =
    "Not all Drive Objects configured! Probably drive firmware is older than PC Tool. Objects:\n\r";
constexpr const char* kSendSuccessMessage = "Drive Objects configuration succesfully!";
constexpr const char* kNoObjectSelectedMessage = "No object selected!";

struct ObjectTransferResult {
    OperationEnd end = OperationEnd::Completed;  // cancelled or connection lost part-way
    int done = 0;                                // objects attempted before it ended
    int total = 0;                               // objects the operation would attempt
    bool connectionFailed = false;  // a firmware-version read failed (see `afterLoop`)
    bool afterLoop = false;         // ...and it was the one after the objects
    bool nothingSelected = false;   // send: no row was selected; nothing happened
    std::vector<int> failedRows;    // rows not read / not written, in table order
    bool indexingFirmware = false;  // FirmwareVersion.customizationNumber is 2
    // The report: header and one "%04X name\r\n" line per failed object (dictionary
    // names, never aliases); the get report also says the rows were unselected.
    std::string report;
    bool Failed() const { return !failedRows.empty(); }
};

// Reads every row of the active table (read-only ones too) into the cache, between two
// firmware-version reads. A row that cannot be read keeps its cached value and loses its
// selected mark. Stops at an object boundary when `progress` cancels, and at once when
// the drive stops answering altogether (LinkSeemsDead); `end` says which.
ObjectTransferResult GetObjectsFromDrive(uint8_t node, const OperationProgress& progress = {});
// Writes every selected row, in table order, between two firmware-version reads; a
// failed write is noted and the next row is written anyway. Same stops as Get.
ObjectTransferResult SendObjectsToDrive(uint8_t node, const OperationProgress& progress = {});
// The report's closing line when a transfer ended early, empty when it completed:
// how far it came, and that the objects after it were not transferred.
std::string TransferEndNote(const ObjectTransferResult& result, bool sending);
bool AnyObjectSelected();

// After a send to indexing firmware: is the indexing working cycle (two lowest bits of
// Drive_Working_Cycle 01) active?
enum class IndexingCycle { Active, NotActive, ReadFailed };
IndexingCycle CheckIndexingCycle(uint8_t node);
// The warning when it is not: TQR drives have a dip switch, the others a cycle number.
std::string IndexingWarningText(bool tqrSeries);
// The drive series from the system code text shown by the main window.
bool IsTqrSeries(const std::string& systemCode);
constexpr int kIndexingFirmware = 2;

// Reading or writing one object through the cache, by register index (used by the
// bit-field pages). 0 = success, 1 = failure or not in the active table.
[[nodiscard]] int ReadObjectToCache(uint8_t node, int32_t index);
[[nodiscard]] int WriteObjectFromCache(uint8_t node, int32_t index);
// The cache entry of a register index, or nullptr when the active table lacks it.
ObjectCacheEntry* CacheEntryOf(int32_t index);
