/*
 * Maps the six program cells, the working mode and the position sensor fields onto object indices,
 * and moves their values between typed texts, the object value cache and the drive. Texts are
 * parsed by ParseCellText into the cache row that FindObjectRow finds, and CellValueText formats
 * the same rows back. ReadUserVariables fills the cache from the drive, and WriteCellObjects sends
 * cache rows and then stores them; both hold the link busy for their whole run and stop at the
 * first failure.
 */
#include "operate/ProgramCells.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "model/ObjectDictionary.h"
#include "operate/MotorParams.h"

const CellSensorField kCellSensorFields[kCellSensorFieldCount] = {
    {"SERRORE", 0x0048, false},    {"QSENSORE", 0x004A, true},    {"PVITE", 0x004C, false},
    {"QMINSENSMV", 0x004E, false}, {"QMAXSENSMV", 0x0050, false}, {"QMINSENSMM", 0x0052, false},
    {"QMAXSENSMM", 0x0054, false}, {"RSTATO", 0x0056, false},     {"RCONTROL", 0x0058, false},
};

// Instructions are two-register objects from 0x0100, so cell 3 gives 0x0100 + 4 = 0x0104.
// Parameters are two-register objects from index 0, six per cell, so cell 2, parameter 3 gives 12
// + 4 = 16.
int32_t CellInstructionIndex(int cell) { return 0x0100 + 2 * (cell - 1); }
int32_t CellParameterIndex(int cell, int parameter) { return 12 * (cell - 1) + 2 * (parameter - 1); }

std::vector<int32_t> ProgramCellObjects() {
    std::vector<int32_t> out;
    for (int c = 1; c <= kProgramCellCount; ++c) {
        out.push_back(CellInstructionIndex(c));
        for (int k = 1; k <= kProgramCellParameters; ++k) out.push_back(CellParameterIndex(c, k));
    }
    out.push_back(kCellModeIndex);
    for (const auto& f : kCellSensorFields) out.push_back(f.index);
    return out;
}

bool CellValueKnown(int32_t index) {
    const int row = FindObjectRow(index);
    return row >= 0 && ObjectValueCache[std::size_t(row)].known;
}

std::optional<std::string> CellValueText(int32_t index) {
    const int row = FindObjectRow(index);
    if (row < 0) return std::nullopt;
    const ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
    // Floats are truncated toward zero, so 3.7 shows as "3" and -2.9 as "-2". A value that is not
    // finite, or lies outside the int32 range, shows as "0" so the conversion cannot overflow.
    if (ActiveDictionary()[row].isFloat) {
        const float v = std::trunc(e.floatValue);
        if (!std::isfinite(v) || v >= 2147483648.0f || v < -2147483648.0f) return std::string("0");
        return std::to_string(int32_t(v));
    }
    return std::to_string(e.intValue);
}

namespace {

// The parsed text: a float for float objects, an integer for the others.
struct CellValue {
    bool isFloat = false;
    float f = 0;
    int32_t i = 0;
};
// Float text may use a comma as the decimal mark and may end in blanks or tabs. Empty text,
// leftover characters and values that come out infinite, such as "1e40", are refused; integer text
// goes to ParseDecimalText.
std::optional<CellValue> ParseCellText(int row, const std::string& text) {
    CellValue v;
    v.isFloat = ActiveDictionary()[row].isFloat != 0;
    if (v.isFloat) {
        const std::string t = CommaToPoint(text);
        const char* s = t.c_str();
        char* end = nullptr;
        v.f = std::strtof(s, &end);
        if (end == s) return std::nullopt;
        while (*end == ' ' || *end == '\t') ++end;
        if (*end != '\0' || !std::isfinite(v.f)) return std::nullopt;
        return v;
    }
    const auto i = ParseDecimalText(text);
    if (!i) return std::nullopt;
    v.i = *i;
    return v;
}

}  // namespace

bool CellTextValid(int32_t index, const std::string& text) {
    const int row = FindObjectRow(index);
    return row >= 0 && ParseCellText(row, text);
}

bool CollectCellValue(int32_t index, const std::string& text) {
    const int row = FindObjectRow(index);
    if (row < 0) return false;
    const auto v = ParseCellText(row, text);
    if (!v) return false;
    ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
    if (v->isFloat)
        e.floatValue = v->f;
    else
        e.intValue = v->i;
    e.known = 1;
    return true;
}

namespace {

// Called after a failed request. When the link looks dead, the result ends as ConnectionLost with
// the link's own text; otherwise the caller sets its own message.
bool Dead(CellsResult& r) {
    if (!LinkSeemsDead(Link())) return false;
    r.end = OperationEnd::ConnectionLost;
    r.message = LinkLostText(Link(), SerialPort());
    return true;
}

}  // namespace

CellsResult ReadUserVariables(uint8_t node, const OperationProgress& progress) {
    LinkBusyGuard busy;
    CellsResult r;
    std::vector<int> rows;
    for (int row = 0; row < ActiveDictionaryRows(); ++row)
        if (ActiveDictionary()[row].category == CategoryUserVariables) rows.push_back(row);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = rows[i];
        // Each row is one progress step named after the object. A cancel returns at once, and the
        // rows read so far stay in the cache.
        if (!progress.Step(int(i), int(rows.size()), ActiveDictionary()[row].name)) {
            r.end = OperationEnd::Cancelled;
            return r;
        }
        uint32_t bits = 0;
        if (ReadObjectRow(node, row, &bits)) {
            if (!Dead(r)) r.message = cellmsg::kCannotRead;
            return r;
        }
        ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
        // A one-register object keeps only the low 16 bits. A float object takes the 32 bits
        // unchanged, copied into the float and not converted.
        if (ActiveDictionary()[row].size == 1) bits &= 0xFFFF;
        if (ActiveDictionary()[row].isFloat)
            std::memcpy(&e.floatValue, &bits, 4);
        else
            e.intValue = int32_t(bits);
        e.known = 1;
    }
    progress.Step(int(rows.size()), int(rows.size()));
    return r;
}

CellsResult WriteCellObjects(uint8_t node, const std::vector<int32_t>& indices, const OperationProgress& progress) {
    LinkBusyGuard busy;
    CellsResult r;
    std::vector<int> rows;
    // Only objects of the active dictionary are written, in table order whatever the order of
    // indices. Indices with no row are skipped.
    for (int row = 0; row < ActiveDictionaryRows(); ++row)
        if (std::find(indices.begin(), indices.end(), ActiveDictionary()[row].index) != indices.end() &&
            std::find(rows.begin(), rows.end(), row) == rows.end())
            rows.push_back(row);
    // There is one step more than the rows, for the store: three objects give steps 0 to 2 for the
    // writes, 3 for "store", then 4 of 4.
    const int total = int(rows.size()) + 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = rows[i];
        if (!progress.Step(int(i), total, ActiveDictionary()[row].name)) {
            r.end = OperationEnd::Cancelled;
            return r;
        }
        const uint32_t bits = CacheValueBits(row);
        if (WriteObjectRow(node, row, &bits)) {
            if (!Dead(r)) r.message = cellmsg::kCannotWrite;
            return r;
        }
    }
    if (!progress.Step(int(rows.size()), total, "store")) {
        r.end = OperationEnd::Cancelled;
        return r;
    }
    // The store request is reached only after every write went through and no cancel came.
    if (StoreParameters(node)) {
        if (!Dead(r)) r.message = cellmsg::kCannotStore;
        return r;
    }
    progress.Step(total, total);
    return r;
}
