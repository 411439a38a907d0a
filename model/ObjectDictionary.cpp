/*
 * Keeps the active object table, one cache entry per row of that table, and the user-variable
 * alias slots. It also reads and writes single rows through the link and converts values to and
 * from watch-list text. Cache entries are addressed by row, so they mean something only for the
 * table in g_active. The table is switched through SelectDictionary, which moves each value to its
 * object's new row, or through ClearObjectModel, which empties the cache first. A lookup index for
 * each table is built once and then serves row and alias-slot queries for the active table.
 */
#include "model/ObjectDictionary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "comm/Modbus.h"

// The array position is the ObjectCategory value.
const char* const kObjectCategoryNames[kObjectCategoryCount] = {
    "Motor", "Feedback", "Electric Gear", "Impact", "I/O", "Settings", "User Variables", "Misc"};

// Larger than either table: rows past the active table's end stay zeroed.
std::array<ObjectCacheEntry, kObjectValueCacheSize> ObjectValueCache{};
std::array<AliasSlot, kAliasSlotCount> UserVariableAliases{};

namespace {

const ObjectDescriptor* g_active = kCurrentDictionary;

// Counts rows up to the end row, so every table passed in must carry its kEndOfTable row.
int RowsOf(const ObjectDescriptor* table) {
    int n = 0;
    while (table[n].index != kEndOfTable) ++n;
    return n;
}

// Made once per table: a configuration file of thousands of lines looks every object up,
// and a file is written with the alias of every user variable.
struct TableLookup {
    // Binary-searched by FindObjectRow: one pair per distinct index, holding the lowest row with
    // that index.
    std::vector<std::pair<int32_t, int>> rowOfIndex;  // sorted by index; the first row with it
    std::vector<int> aliasSlot;                       // per row; -1 for none
};

TableLookup MakeLookup(const ObjectDescriptor* table) {
    TableLookup l;
    const int rows = RowsOf(table);
    std::map<int32_t, int> firstRow, firstSlot;
    int userVariables = 0;
    for (int row = 0; row < rows; ++row) {
        // emplace keeps the first row when an index repeats.
        firstRow.emplace(table[row].index, row);
        // A user variable's slot counts the user variables before the first row of its
        // index (a repeated index shares the slot of its first row).
        if (table[row].category == CategoryUserVariables) firstSlot.emplace(table[row].index, userVariables++);
    }
    l.rowOfIndex.assign(firstRow.begin(), firstRow.end());
    for (int row = 0; row < rows; ++row) {
        const int slot = table[row].category == CategoryUserVariables ? firstSlot.at(table[row].index) : -1;
        // Slots past the 64 alias slots become -1, so those rows have no alias.
        l.aliasSlot.push_back(slot < kAliasSlotCount ? slot : -1);
    }
    return l;
}

const TableLookup& LookupOf(const ObjectDescriptor* table) {
    // Both lookups are built on the first call and reused afterwards.
    static const TableLookup current = MakeLookup(kCurrentDictionary);
    static const TableLookup legacy = MakeLookup(kLegacyDictionary);
    // Any table pointer other than the legacy one gets the current table's lookup.
    return table == kLegacyDictionary ? legacy : current;
}

}  // namespace

const ObjectDescriptor* ActiveDictionary() { return g_active; }

// Uses the declared row counts instead of counting rows up to the end row.
int ActiveDictionaryRows() { return g_active == kLegacyDictionary ? kLegacyDictionaryRows : kCurrentDictionaryRows; }

bool LegacyDictionary() { return g_active == kLegacyDictionary; }

bool SelectDictionary(bool legacy) {
    const ObjectDescriptor* next = legacy ? kLegacyDictionary : kCurrentDictionary;
    if (next == g_active) return false;
    // Keep every value with its object: a row-indexed copy would hand one object's
    // value to whatever sits at the same row in the other table.
    std::map<int32_t, ObjectCacheEntry> byIndex;
    const int oldRows = RowsOf(g_active);
    // Walks the rows backwards so that, when an index repeats, the entry of its first row is the
    // one left in the map. The whole entry moves, including the selected and known flags.
    for (int row = oldRows - 1; row >= 0; --row) byIndex[g_active[row].index] = ObjectValueCache[std::size_t(row)];
    // Rows with no matching index in the new table end up zeroed, with their selected flag cleared
    // as well.
    ObjectValueCache.fill(ObjectCacheEntry{});
    for (int row = 0; next[row].index != kEndOfTable; ++row) {
        auto it = byIndex.find(next[row].index);
        // Every row of the new table that shares an index receives the same entry.
        if (it != byIndex.end()) ObjectValueCache[std::size_t(row)] = it->second;
    }
    g_active = next;
    return true;
}

int FindObjectRow(int32_t index) {
    const auto& rows = LookupOf(g_active).rowOfIndex;
    // The pair (index, 0) sorts at or before any stored pair with that index, because rows are
    // never negative.
    const auto it = std::lower_bound(rows.begin(), rows.end(), std::make_pair(index, 0));
    return it != rows.end() && it->first == index ? it->second : -1;
}

int FindObjectRowOrEnd(int32_t index) {
    int row = 0;
    while (g_active[row].index != kEndOfTable && g_active[row].index != index) ++row;
    return row;
}

int AliasSlotOfRow(int row) {
    const auto& slots = LookupOf(g_active).aliasSlot;
    return row < 0 || row >= int(slots.size()) ? -1 : slots[std::size_t(row)];
}

std::string AliasText(int slot) {
    if (slot < 0 || slot >= kAliasSlotCount) return {};
    const AliasSlot& s = UserVariableAliases[std::size_t(slot)];
    // strnlen is bounded by the 40-byte slot, so a slot without a terminator is still read within
    // its bounds.
    return std::string(s.data(), strnlen(s.data(), s.size()));
}

void SetAliasText(int slot, const std::string& text) {
    if (slot < 0 || slot >= kAliasSlotCount) return;
    AliasSlot& s = UserVariableAliases[std::size_t(slot)];
    s.fill(0);
    // After the zero fill, at most 32 bytes are copied, leaving at least 8 zeros. The cut counts
    // bytes, not characters.
    std::memcpy(s.data(), text.data(), std::min<std::size_t>(text.size(), kAliasMaxChars));
}

std::string ObjectDisplayName(int row) {
    if (row < 0 || row >= ActiveDictionaryRows()) return {};
    const std::string alias = AliasText(AliasSlotOfRow(row));
    // An empty alias, or a row that is not a user variable, falls back to the table's name.
    return alias.empty() ? std::string(g_active[row].name) : alias;
}

uint32_t CacheValueBits(int row) {
    const ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
    if (ActiveDictionary()[row].isFloat) {
        uint32_t bits;
        // Copies the float's bit pattern unchanged. An integer row converts directly, so -1 gives
        // 0xFFFFFFFF.
        std::memcpy(&bits, &e.floatValue, 4);
        return bits;
    }
    return uint32_t(e.intValue);
}

void ClearObjectModel() {
    ObjectValueCache.fill(ObjectCacheEntry{});
    for (auto& s : UserVariableAliases) s.fill(0);
    // The current table is restored without any remapping, because the cache was just emptied.
    g_active = kCurrentDictionary;
}

bool ReadObjectRow(uint8_t node, int row, void* out) {
    const ObjectDescriptor& d = g_active[row];
    LinkState& link = Link();
    // Offline, the output is zero-filled and the call reports success.
    if (link.offline) {
        if (d.size == 1) {
            const uint16_t zero = 0;
            std::memcpy(out, &zero, 2);
        } else if (d.size == 2) {
            const uint32_t zero = 0;
            std::memcpy(out, &zero, 4);
        } else {
            static_cast<uint8_t*>(out)[0] = 0;
        }
        return false;
    }
    // A failed read leaves the output alone: the engine's last value belongs to an
    // earlier exchange and must not pass for this object's value.
    if (ReadObject(node, uint16_t(d.index), d.size) != 0) return true;
    if (d.size == 1) {
        // A one-register row yields the low 16 bits as 2 bytes.
        const uint16_t v = uint16_t(link.lastValue & 0xFFFF);
        std::memcpy(out, &v, 2);
    } else if (d.size == 2) {
        std::memcpy(out, &link.lastValue, 4);
    } else {
        // Any other size copies 2 bytes per register from the data area.
        std::memcpy(out, link.dataArea.data(), std::size_t(2 * d.size));
    }
    return false;
}

bool WriteObjectRow(uint8_t node, int row, const void* value) {
    if (Link().offline) return false;
    const ObjectDescriptor& d = g_active[row];
    // A nonzero return from WriteObject becomes true, meaning failure.
    return WriteObject(node, uint16_t(d.index), d.size, value) != 0;
}

// In ParseObjectValueText the text is already upper-cased, so a lower-case 'e' counts too. That
// function checks for a trailing 'H' first, so "1EH" is read as hex.
bool IsFloatText(const std::string& text) { return text.find_first_of(".,E") != std::string::npos; }

std::string CommaToPoint(std::string text) {
    if (auto comma = text.find(','); comma != std::string::npos) text[comma] = '.';
    return text;
}

std::string FormatGeneralFloat(float value, char decimalSeparator) {
    const double v = value;
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    std::string out;
    if (v == 0) {
        out = "0";
    } else {
        // Round to 5 significant digits first: the rounded exponent decides the notation
        // (99999.7 rounds to 1.0000E5 and no longer fits in five integer digits).
        char sci[32];
        // With 5 significant digits, 12345.67 gives "1.2346e+04" (exponent 4, shown fixed as
        // "12346"), while 0.5 gives exponent -1 and "0.50000", trimmed to "0.5".
        std::snprintf(sci, sizeof sci, "%.4e", v);
        const int exponent = std::atoi(std::strchr(sci, 'e') + 1);
        // 99999.7 has rounded exponent 5 and goes to scientific notation as "1E0005". So does
        // 0.000001, which is below 0.00001, and gives "1E-0006".
        if (exponent < 5 && std::fabs(v) >= 0.00001) {
            char fixed[64];
            std::snprintf(fixed, sizeof fixed, "%.*f", std::max(0, 4 - exponent), v);
            out = fixed;
            // Trailing zeros are trimmed only after a '.', so "12000" keeps its zeros.
            if (out.find('.') != std::string::npos) {
                out.erase(out.find_last_not_of('0') + 1);
                if (out.back() == '.') out.pop_back();
            }
        } else {
            std::string mantissa(sci, std::strchr(sci, 'e'));
            if (mantissa.find('.') != std::string::npos) {
                mantissa.erase(mantissa.find_last_not_of('0') + 1);
                if (mantissa.back() == '.') mantissa.pop_back();
            }
            char exp[16];
            // The exponent is written as a sign only when negative, followed by at least four
            // digits: -6 becomes "E-0006".
            std::snprintf(exp, sizeof exp, "E%s%04d", exponent < 0 ? "-" : "", std::abs(exponent));
            out = mantissa + exp;
        }
    }
    if (decimalSeparator != '.')
        if (auto p = out.find('.'); p != std::string::npos) out[p] = decimalSeparator;
    return out;
}

std::string WatchLineUnread(int row) {
    char head[16];
    // The index is shown as 4 upper-case hex digits followed by a space.
    std::snprintf(head, sizeof head, "%04X ", unsigned(g_active[row].index));
    return head + ObjectDisplayName(row) + " = ????";
}

std::string WatchLineValue(int row, uint32_t lastValue, char decimalSeparator) {
    const ObjectDescriptor& d = g_active[row];
    char head[16];
    std::snprintf(head, sizeof head, "%04X ", unsigned(d.index));
    std::string line = head + ObjectDisplayName(row) + " = ";
    if (d.isFloat) {
        float f;
        std::memcpy(&f, &lastValue, 4);
        return line + FormatGeneralFloat(f, decimalSeparator);
    }
    char value[48];
    if (d.size == 1) {
        const unsigned v = lastValue & 0xFFFF;
        std::snprintf(value, sizeof value, "%u (%XH)", v, v);
    } else {
        // A two-register integer is shown signed, with the full 32 bits in hex: 0xFFFFFFFF gives
        // "-1 (FFFFFFFFH)".
        std::snprintf(value, sizeof value, "%ld (%XH)", long(int32_t(lastValue)), unsigned(lastValue));
    }
    return line + value;
}

std::optional<uint32_t> ParseObjectValueText(const std::string& input, const ObjectDescriptor& row) {
    const auto first = input.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    // Only blanks and tabs are trimmed. A text made only of them is rejected above, so text is
    // never empty here.
    std::string text = input.substr(first, input.find_last_not_of(" \t") - first + 1);
    for (auto& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    text = CommaToPoint(text);

    const bool twoRegisters = row.size >= 2;
    auto fitsInteger = [&](long long v) {
        // A one-register row accepts -32768 through 65535. "-1" there returns 0xFFFFFFFF, whose
        // low 16 bits are 0xFFFF.
        return twoRegisters ? (v >= INT32_MIN && v <= int64_t(UINT32_MAX)) : (v >= -32768 && v <= 0xFFFF);
    };
    char* end = nullptr;
    errno = 0;
    if (text.back() == 'H') {
        const std::string digits = text.substr(0, text.size() - 1);
        // The first character must be a hex digit, which rejects "H" alone as well as "-1H" and
        // "+1H".
        if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
        const unsigned long long v = std::strtoull(digits.c_str(), &end, 16);
        // "FFFFH" fits one register, while "10000H" is rejected for it.
        if (*end != '\0' || errno == ERANGE || v > (twoRegisters ? 0xFFFFFFFFull : 0xFFFFull)) return std::nullopt;
        return uint32_t(v);
    }
    if (IsFloatText(text)) {
        // Plain decimal floats only: no hexadecimal floats, no INF or NAN.
        if (text.find_first_not_of("0123456789+-.E") != std::string::npos) return std::nullopt;
        const float f = std::strtof(text.c_str(), &end);
        // An overflowing text such as "1E40" becomes infinity and is rejected.
        if (end == text.c_str() || *end != '\0' || !std::isfinite(f)) return std::nullopt;
        if (row.isFloat) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            return bits;
        }
        const double t = std::trunc(double(f));
        // Truncation goes toward zero, so "-2.7" gives -2. Any magnitude above 1e12 is replaced by
        // 1e12 before the cast, which keeps the conversion in range and still fails the fit test.
        if (!fitsInteger(static_cast<long long>(std::fabs(t) > 1e12 ? 1e12 : t))) return std::nullopt;
        return uint32_t(int64_t(t));
    }
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be digits with an optional sign: "1 2" stops early and is rejected.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    if (row.isFloat) {
        // "3" on a float row gives the bits of 3.0f, 0x40400000. Integers beyond float precision
        // are rounded, so 16777217 becomes 16777216.
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    if (!fitsInteger(v)) return std::nullopt;
    return uint32_t(v);
}
