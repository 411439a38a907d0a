#pragma once
// The drive's object dictionaries: one row per object (register index, size, type,
// flags, category, name). Two tables are built in: the current one and the legacy one
// for older firmware. Each ends with a row whose index is 0xFFFF.
#include <cstdint>

enum ObjectCategory : int32_t {
    CategoryMotor = 0,
    CategoryFeedback = 1,
    CategoryElectricGear = 2,
    CategoryImpact = 3,
    CategoryIO = 4,
    CategorySettings = 5,
    CategoryUserVariables = 6,
    CategoryMisc = 7,
};
constexpr int kObjectCategoryCount = 8;
// "Motor", "Feedback", "Electric Gear", "Impact", "I/O", "Settings", "User Variables", "Misc".
extern const char* const kObjectCategoryNames[kObjectCategoryCount];

struct ObjectDescriptor {
    int32_t index;        // first register; 0xFFFF ends a table
    int32_t size;         // registers: 1 or 2
    uint8_t isFloat;      // 32-bit IEEE float in two registers, high word first
    uint8_t readOnly;     // measured or state value: never sent as configuration
    uint8_t configurable; // part of the stored configuration: compared with a drive
    int32_t category;     // ObjectCategory
    const char* name;
};

constexpr int32_t kEndOfTable = 0xFFFF;
constexpr int kCurrentDictionaryRows = 145;
constexpr int kLegacyDictionaryRows = 94;

// Both tables include their end row.
extern const ObjectDescriptor kCurrentDictionary[kCurrentDictionaryRows + 1];
extern const ObjectDescriptor kLegacyDictionary[kLegacyDictionaryRows + 1];

#include <array>
#include <optional>
#include <string>

// The active table: the current one until a connection chooses (model/Connection.h).
const ObjectDescriptor* ActiveDictionary();
int ActiveDictionaryRows();  // rows before the end row
bool LegacyDictionary();     // the legacy table is active
// Makes the current or the legacy table active. The value cache follows its objects:
// each entry moves to the row of the same register index in the new table; objects
// the new table lacks lose their values. True when the table changed.
bool SelectDictionary(bool legacy);

// Row of the first object with this register index in the active table, or -1.
int FindObjectRow(int32_t index);
// The same, or the row number of the end row when there is none.
int FindObjectRowOrEnd(int32_t index);
// The row's name, or its alias for a user variable with a non-empty alias slot.
std::string ObjectDisplayName(int row);
// Alias slot of a category-6 row (its position among the user variables), or -1.
int AliasSlotOfRow(int row);

// One value and one selected flag per row of the active table.
struct ObjectCacheEntry {
    uint8_t selected = 0;  // takes part in transfers
    int32_t intValue = 0;  // value of an integer row
    float floatValue = 0;  // value of a float row
    // The value came from somewhere: the drive, a configuration file or the user. A row
    // never filled holds 0, which windows show as unread, not as a value.
    uint8_t known = 0;
};
constexpr int kObjectValueCacheSize = 1024;
extern std::array<ObjectCacheEntry, kObjectValueCacheSize> ObjectValueCache;
// The 32 bits a row sends: the float's bit pattern for a float row, else the integer.
uint32_t CacheValueBits(int row);

// User variable aliases: slot n belongs to the n-th user variable row of the table.
constexpr int kAliasSlotCount = 64;
constexpr int kAliasSlotBytes = 40;
constexpr int kAliasMaxChars = 32;
using AliasSlot = std::array<char, kAliasSlotBytes>;
extern std::array<AliasSlot, kAliasSlotCount> UserVariableAliases;
std::string AliasText(int slot);                    // empty for an empty slot
void SetAliasText(int slot, const std::string& text);  // cut to 32 characters
void ClearObjectModel();  // cache and aliases to zero, current table active

// Reading and writing one row through the program's link. Both return false on
// success, true on failure. Offline, the read gives 0 and the write sends nothing.
// ReadObjectRow leaves *out unchanged when the read fails. out holds 2 bytes for a
// one-register row and 4 for a two-register row.
bool ReadObjectRow(uint8_t node, int row, void* out);
bool WriteObjectRow(uint8_t node, int row, const void* value);

// A typed value is a float when its text holds '.', ',' or 'E'.
bool IsFloatText(const std::string& text);
// The first ',' becomes '.'.
std::string CommaToPoint(std::string text);

// General float format: at most 5 significant digits, no trailing zeros; fixed when
// the integer part has at most 5 digits and |v| >= 0.00001 (and for 0), otherwise
// d.ddddE[-]dddd. The decimal separator is the caller's (the window's locale).
std::string FormatGeneralFloat(float value, char decimalSeparator = '.');

// Watch-list lines: "1015 Max_Profile_Velocity = ????" (not read yet) and
// "1015 Max_Profile_Velocity = 1234 (4D2H)" / "0100 User_Float_Var[0] = 1.5".
// lastValue is LinkState.lastValue after reading the row.
std::string WatchLineUnread(int row);
std::string WatchLineValue(int row, uint32_t lastValue, char decimalSeparator = '.');

// A value typed for a row: upper-cased, first ',' to '.'; "...H" is hexadecimal raw
// bits, a float text is a float (an integer row takes it truncated toward zero), any
// other text is decimal (a float row takes it converted). The whole text must parse
// and the value must fit the row's registers; otherwise nullopt.
std::optional<uint32_t> ParseObjectValueText(const std::string& text, const ObjectDescriptor& row);
