/*
 * Keeps a cache of object values, one entry per row of the active dictionary table, in step with
 * the drive. It formats list lines and filters rows, and it parses typed text into a
 * ValueEditResult that ApplyValueEdit then commits. A map keyed by register index records the
 * values the drive is known to hold, and DiffersFromDrive compares against it. Bulk get and send
 * loops run between two firmware-version reads and report failed rows and early stops in an
 * ObjectTransferResult. Tables are walked until a row whose index equals kEndOfTable.
 */
#include "config/ObjectsConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "comm/Modbus.h"
#include "common/Text.h"
#include "drive/Registers.h"
#include "model/Connection.h"

namespace {

// The drive's values by register index: survives a change of the active table.
std::map<int32_t, uint32_t> g_driveValues;

// Two-register rows accept INT32_MIN up to UINT32_MAX, so the signed and the unsigned reading of
// the bits both fit. One-register rows accept -32768 to 65535, so 70000 fails there.
bool FitsRow(long long v, const ObjectDescriptor& row) {
    if (row.size >= 2) return v >= INT32_MIN && v <= int64_t(UINT32_MAX);
    return v >= -32768 && v <= 0xFFFF;
}

const char* RangeMessage(const ObjectDescriptor& row) {
    return row.size >= 2 ? kTwoRegisterRangeMessage : kOneRegisterRangeMessage;
}

// Uses the dictionary name rather than ObjectDisplayName, so report lines never show an alias.
void AppendReportLine(std::string& report, int row) {
    const ObjectDescriptor& d = ActiveDictionary()[row];
    char line[96];
    std::snprintf(line, sizeof line, "%04X %s\r\n", unsigned(d.index), d.name);
    report += line;
}

// Takes the 32 bits as a signed value: 0xFFFFFFFF gives -1.
int32_t ValueOfBits(uint32_t bits) { return int32_t(bits); }

}  // namespace

// ---- list lines ----------------------------------------------------------------------

std::string ObjectConfigValue(int row, char decimalSeparator) {
    const ObjectDescriptor& d = ActiveDictionary()[row];
    const ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
    if (d.isFloat) return FormatGeneralFloat(e.floatValue, decimalSeparator);
    char value[48];
    // Prints the same bits as signed decimal and as hexadecimal: an intValue of -1 shows "-1
    // (FFFFFFFFH)".
    std::snprintf(value, sizeof value, "%d (%XH)", int(e.intValue), unsigned(e.intValue));
    return value;
}

std::string ObjectConfigLine(int row, char decimalSeparator) {
    char head[64];
    std::snprintf(head, sizeof head, "%04X  %-*s = ", unsigned(ActiveDictionary()[row].index), kConfigNameWidth,
                  ObjectDisplayName(row).c_str());
    return head + ObjectConfigValue(row, decimalSeparator);
}

std::string ObjectEditText(int row, char decimalSeparator) {
    const ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
    if (ActiveDictionary()[row].isFloat) return FormatGeneralFloat(e.floatValue, decimalSeparator);
    return std::to_string(e.intValue);
}

// Base-16 strtol stops at the first non-hex character, so "1010  Min_Current ..." gives 0x1010.
int32_t LineRegisterIndex(const std::string& line) {
    if (line.empty() || !std::isxdigit(static_cast<unsigned char>(line[0]))) return -1;
    return int32_t(std::strtol(line.c_str(), nullptr, 16));
}

std::vector<int> WritableRowsOfCategory(int category) {
    std::vector<int> rows;
    const ObjectDescriptor* table = ActiveDictionary();
    for (int row = 0; table[row].index != kEndOfTable; ++row)
        if (table[row].category == category && !table[row].readOnly) rows.push_back(row);
    return rows;
}

bool RowMatchesFilter(int row, const std::string& filter) {
    std::string f = UpperCase(Trim(filter, " \t"));
    if (f.empty()) return true;
    if (UpperCase(ObjectDisplayName(row)).find(f) != std::string::npos) return true;
    if (UpperCase(ActiveDictionary()[row].name).find(f) != std::string::npos) return true;
    // The "0x" prefix is stripped only after the name tests, so a name containing "0X" still
    // matches. A bare "0x" stays as typed.
    if (f.size() > 2 && f.compare(0, 2, "0X") == 0) f.erase(0, 2);
    char index[16];
    std::snprintf(index, sizeof index, "%04X", unsigned(ActiveDictionary()[row].index));
    // Prefix test on the four-digit index: the filter "0x10" becomes "10" and matches index 1010.
    return std::string(index).compare(0, f.size(), f) == 0;
}

// ---- editing a value -------------------------------------------------------------------

ValueEditResult ParseConfigValueText(const std::string& input, const ObjectDescriptor& row,
                                     const ObjectCacheEntry& current) {
    // Starts from the current entry, so the field the text does not set keeps its value, and a
    // refused text returns the entry unchanged.
    ValueEditResult r;
    r.intValue = current.intValue;
    r.floatValue = current.floatValue;
    // Trim, upper-case, then comma to point, so "1,5" is read as "1.5".
    const std::string text = CommaToPoint(UpperCase(Trim(input, " \t")));
    if (text.empty()) {
        r.error = kInvalidValueMessage;
        return r;
    }
    char* end = nullptr;
    errno = 0;
    // The trailing H is tested before float detection, so "1E3H" is hexadecimal 0x1E3 (483) and
    // not 1000.
    if (text.back() == 'H') {
        const std::string digits = text.substr(0, text.size() - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
            r.error = kInvalidValueMessage;
            return r;
        }
        const unsigned long long v = std::strtoull(digits.c_str(), &end, 16);
        // A one-register row is capped at 0xFFFF; "FFFFFFFFH" on a two-register row is accepted
        // and gives intValue -1.
        if (errno == ERANGE || v > (row.size >= 2 ? 0xFFFFFFFFull : 0xFFFFull)) {
            r.error = RangeMessage(row);
            return r;
        }
        r.intValue = ValueOfBits(uint32_t(v));
        // A float row takes the numeric value of the integer, not its bit pattern: "10H" gives
        // 16.0.
        if (row.isFloat) r.floatValue = float(r.intValue);
    } else if (IsFloatText(text)) {
        // Only a plain decimal float: strtof would also take INF, NAN and hex floats.
        if (text.find_first_not_of("+-0123456789.E") != std::string::npos) {
            r.error = kInvalidValueMessage;
            return r;
        }
        // Overflow such as "1E39" gives a non-finite result with ERANGE set and reports the range
        // message; other malformed text reports the invalid-value message.
        const float f = std::strtof(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(f)) {
            r.error = errno == ERANGE ? RangeMessage(row) : kInvalidValueMessage;
            return r;
        }
        if (row.isFloat) {
            r.floatValue = f;
        } else {
            // Truncates toward zero ("-2.7" gives -2). The ±4e18 guard keeps the conversion to
            // long long defined before FitsRow checks the row.
            const double t = std::trunc(double(f));
            if (t < -4e18 || t > 4e18 || !FitsRow(static_cast<long long>(t), row)) {
                r.error = RangeMessage(row);
                return r;
            }
            // Keeps the low 32 bits: 4294967295 becomes 0xFFFFFFFF and is stored as -1.
            r.intValue = ValueOfBits(uint32_t(int64_t(t)));
        }
    } else {
        if (text.find_first_not_of("+-0123456789") != std::string::npos) {
            r.error = kInvalidValueMessage;
            return r;
        }
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str() || *end != '\0') {
            r.error = kInvalidValueMessage;
            return r;
        }
        // A float row also needs the value to fit int32, because it converts from the signed
        // integer. So 4000000000 fits a two-register integer row but is refused on a float row.
        if (errno == ERANGE || !FitsRow(v, row) || (row.isFloat && (v < INT32_MIN || v > INT32_MAX))) {
            r.error = RangeMessage(row);
            return r;
        }
        r.intValue = ValueOfBits(uint32_t(v));
        if (row.isFloat) r.floatValue = float(r.intValue);
    }
    r.ok = true;
    return r;
}

// The edit must be ok. Setting selected makes SendObjectsToDrive write the row.
void ApplyValueEdit(int row, const ValueEditResult& edit) {
    ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
    e.intValue = edit.intValue;
    e.floatValue = edit.floatValue;
    e.selected = 1;
    e.known = 1;
}

// ---- what the drive holds ----------------------------------------------------------------

void RememberDriveValue(int row) {
    ObjectValueCache[std::size_t(row)].known = 1;
    // Stores the bits DiffersFromDrive later compares; the map is keyed by register index, not
    // row.
    g_driveValues[ActiveDictionary()[row].index] = CacheValueBits(row);
}
void ForgetDriveValue(int row) { g_driveValues.erase(ActiveDictionary()[row].index); }
void ForgetDriveValues() { g_driveValues.clear(); }

bool DiffersFromDrive(int row) {
    const auto it = g_driveValues.find(ActiveDictionary()[row].index);
    // An unknown drive value counts as not different.
    if (it == g_driveValues.end()) return false;
    uint32_t cached = CacheValueBits(row);
    uint32_t held = it->second;
    // A cached -1 (FFFFFFFF) and a held FFFF compare equal on a one-register row.
    if (ActiveDictionary()[row].size == 1) {  // the drive keeps the low 16 bits
        cached &= 0xFFFF;
        held &= 0xFFFF;
    }
    return cached != held;
}

// ---- reading and writing objects ----------------------------------------------------------

namespace {

// At an object boundary: true when the transfer goes on; otherwise `end` says why not.
bool Continue(ObjectTransferResult& r, const OperationProgress& progress, int row) {
    // The dead-link test comes first, so a lost connection ends the transfer even when progress
    // would go on; `done` does not count this row.
    if (LinkSeemsDead(Link())) {
        r.end = OperationEnd::ConnectionLost;
        return false;
    }
    // Step receives the counts and the row's display name; a false return means the user
    // cancelled.
    if (!progress.Step(r.done, r.total, ObjectDisplayName(row))) {
        r.end = OperationEnd::Cancelled;
        return false;
    }
    return true;
}

// A firmware-version read that failed: no connection, unless the user cancelled while
// it waited for the drive.
void FirmwareReadFailed(ObjectTransferResult& r) {
    // rfind at position 0 tests whether the report starts with the send header, so the note says
    // "written" or "read" to match.
    if (Link().lastFailure == LinkFailure::Cancelled) {
        r.end = OperationEnd::Cancelled;
        r.report += TransferEndNote(r, r.report.rfind(kSendReportHeader, 0) == 0);
    } else
        r.connectionFailed = true;
}

}  // namespace

// Example: sending, cancelled after 3 of 10 gives "\r\nCancelled after 3 of 10 objects: the
// objects after them were not written."
std::string TransferEndNote(const ObjectTransferResult& r, bool sending) {
    if (r.end == OperationEnd::Completed) return {};
    char buf[200];
    std::snprintf(buf, sizeof buf, "\r\n%s after %d of %d objects: the objects after them were not %s.",
                  r.end == OperationEnd::Cancelled ? "Cancelled" : "Connection with drive lost", r.done, r.total,
                  sending ? "written" : "read");
    return buf;
}

ObjectTransferResult GetObjectsFromDrive(uint8_t node, const OperationProgress& progress) {
    ObjectTransferResult r;
    r.report = kGetReportHeader;
    if (ReadDriveFirmware(node) != 0) {
        FirmwareReadFailed(r);
        return r;
    }
    const ObjectDescriptor* table = ActiveDictionary();
    // Total counts every row, read-only ones included, because each one is read.
    r.total = ActiveDictionaryRows();
    for (int row = 0; table[row].index != kEndOfTable; ++row) {
        if (!Continue(r, progress, row)) break;
        ++r.done;
        const ObjectDescriptor& d = table[row];
        ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
        if (ReadObject(node, uint16_t(d.index), d.size) != 0) {
            AppendReportLine(r.report, row);
            r.failedRows.push_back(row);
            // Forgetting the drive value keeps DiffersFromDrive from comparing against a value
            // this read did not confirm.
            e.selected = 0;  // a value the drive did not confirm must not be sent back
            ForgetDriveValue(row);
            continue;
        }
        const uint32_t bits = Link().lastValue;
        if (d.isFloat) {
            // A float row takes the raw bits as an IEEE float; an integer row takes them as
            // signed.
            std::memcpy(&e.floatValue, &bits, 4);
        } else {
            e.intValue = int32_t(bits);
        }
        RememberDriveValue(row);
    }
    // The unselected note is added only when some row failed.
    if (r.Failed()) r.report += kGetUnselectedNote;
    r.report += TransferEndNote(r, false);
    // After an early stop there is no second firmware read, and indexingFirmware stays false.
    if (r.end != OperationEnd::Completed) return r;
    if (ReadDriveFirmware(node) != 0) {
        FirmwareReadFailed(r);
        r.afterLoop = true;
        return r;
    }
    // The closing firmware read refreshes FirmwareVersion, which the indexing check uses.
    r.indexingFirmware = FirmwareVersion.customizationNumber == kIndexingFirmware;
    return r;
}

bool AnyObjectSelected() {
    // Counts rows with ActiveDictionaryRows here instead of the kEndOfTable sentinel.
    for (int row = 0; row < ActiveDictionaryRows(); ++row)
        if (ObjectValueCache[std::size_t(row)].selected == 1) return true;
    return false;
}

ObjectTransferResult SendObjectsToDrive(uint8_t node, const OperationProgress& progress) {
    ObjectTransferResult r;
    r.report = kSendReportHeader;
    // Returns before any link traffic; the report holds only its header, and the caller tells this
    // case by nothingSelected.
    if (!AnyObjectSelected()) {
        r.nothingSelected = true;
        return r;
    }
    if (ReadDriveFirmware(node) != 0) {
        FirmwareReadFailed(r);
        return r;
    }
    const ObjectDescriptor* table = ActiveDictionary();
    // Each selected row adds 1 to total (the bool converts to 0 or 1).
    for (int row = 0; table[row].index != kEndOfTable; ++row)
        r.total += ObjectValueCache[std::size_t(row)].selected == 1;
    for (int row = 0; table[row].index != kEndOfTable; ++row) {
        if (ObjectValueCache[std::size_t(row)].selected != 1) continue;
        if (!Continue(r, progress, row)) break;
        ++r.done;
        const uint32_t bits = CacheValueBits(row);
        // The full 32 bits are passed; the row size says how many registers the drive takes.
        if (WriteObject(node, uint16_t(table[row].index), table[row].size, &bits) != 0) {
            AppendReportLine(r.report, row);
            r.failedRows.push_back(row);
            // After a failed write the drive's content is not known, so its remembered value is
            // dropped.
            ForgetDriveValue(row);
        } else {
            RememberDriveValue(row);
        }
    }
    r.report += TransferEndNote(r, true);
    if (r.end != OperationEnd::Completed) return r;
    if (ReadDriveFirmware(node) != 0) {
        FirmwareReadFailed(r);
        r.afterLoop = true;
        return r;
    }
    r.indexingFirmware = FirmwareVersion.customizationNumber == kIndexingFirmware;
    return r;
}

IndexingCycle CheckIndexingCycle(uint8_t node) {
    if (ReadObject(node, drive::kRegWorkingCycle, 1) != 0) return IndexingCycle::ReadFailed;
    // Only the two lowest bits matter: 0x0005 has bits 01 (Active), 0x0003 has bits 11
    // (NotActive).
    return (Link().lastValue & 3) == 1 ? IndexingCycle::Active : IndexingCycle::NotActive;
}

// A prefix test: a code shorter than three characters never matches.
bool IsTqrSeries(const std::string& systemCode) { return systemCode.compare(0, 3, "TQR") == 0; }

std::string IndexingWarningText(bool tqrSeries) {
    if (tqrSeries)
        return "The drive's indexing functionality is not enabled!\n\rTo enable it close the drive's dip switch DIP2.2";
    return "The drive's indexing functionality is not enabled!\n\rTo enable it select the cycle #21 from "
           "'Scan && Config Service' menu item.";
}

ObjectCacheEntry* CacheEntryOf(int32_t index) {
    const int row = FindObjectRow(index);
    return row < 0 ? nullptr : &ObjectValueCache[std::size_t(row)];
}

int ReadObjectToCache(uint8_t node, int32_t index) {
    const int row = FindObjectRow(index);
    // A register index missing from the active table reports failure without any link traffic.
    if (row < 0) return 1;
    const ObjectDescriptor& d = ActiveDictionary()[row];
    // Unlike the bulk get, a failed read here leaves the selected mark and the remembered drive
    // value as they were.
    if (ReadObject(node, uint16_t(d.index), d.size) != 0) return 1;
    const uint32_t bits = Link().lastValue;
    ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
    if (d.isFloat) {
        std::memcpy(&e.floatValue, &bits, 4);
    } else {
        e.intValue = int32_t(bits);
    }
    RememberDriveValue(row);
    return 0;
}

int WriteObjectFromCache(uint8_t node, int32_t index) {
    const int row = FindObjectRow(index);
    if (row < 0) return 1;
    const ObjectDescriptor& d = ActiveDictionary()[row];
    const uint32_t bits = CacheValueBits(row);
    // Only a successful write records the value as what the drive holds.
    if (WriteObject(node, uint16_t(d.index), d.size, &bits) != 0) return 1;
    RememberDriveValue(row);
    return 0;
}
