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
