#pragma once
// The capping application program: its parameters, settings word and live values live
// in the drive's user variables (and a few feedback objects). This holds the window's
// field tables, the settings word's bit fields, and the transfers between the value
// cache and the drive.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "drive/TuneRegisters.h"

struct CapField {
    const char* name;   // control name
    const char* label;
    const char* unit;   // "" when none
    int32_t index;      // object register index
};

constexpr int kCapCycleFieldCount = 13;
constexpr int kCapFeedbackFieldCount = 12;
constexpr int kCapSettingsFieldCount = 10;
extern const CapField kCapCycleFields[kCapCycleFieldCount];
extern const CapField kCapFeedbackFields[kCapFeedbackFieldCount];
extern const CapField kCapSettingsFields[kCapSettingsFieldCount];  // analog scaling, fast speeds 1 and 2

// The objects Get reads and Send writes, in order (the settings word included).
constexpr int kCapperObjectCount = 36;
extern const int32_t CapperObjectList[kCapperObjectCount + 1];  // ended by 0xFFFF

struct CapDebugField {
    const char* name;
    const char* label;
    const char* unit;
    int32_t index;
    bool isFloat;
};
constexpr int kCapDebugFieldCount = 9;
extern const CapDebugField kCapDebugFields[kCapDebugFieldCount];  // in page order
// The refresh reads the debug fields in this order (indexes into kCapDebugFields).
extern const int kCapDebugReadOrder[kCapDebugFieldCount];

// ---- settings word -------------------------------------------------------------------

// Items of the three pick lists (bits 0-2, 3-5, 6-8).
constexpr int kCapStartStopItems = 2;
constexpr int kCapFastSpeedItems = 3;
constexpr int kCapCurrentLimitItems = 3;
extern const char* const kCapStartStopSources[kCapStartStopItems];
extern const char* const kCapFastSpeedSources[kCapFastSpeedItems];
extern const char* const kCapCurrentLimitSources[kCapCurrentLimitItems];

struct CapSettings {
    int startStop = 0;     // bits 0-2: a row of kCapStartStopSources, or a value it lacks
    int fastSpeed = 0;     // bits 3-5
    int currentLimit = 0;  // bits 6-8
    bool faultResetOnIn3 = false;  // bit 9
    bool resetFollowing1 = false;  // bit 10
    bool resetFollowing2 = false;  // bit 11
};
CapSettings DecodeCapSettings(uint32_t word);
// Fields out of their list (-1, or a value the list lacks) keep their bits from
// `previous`, as do the bits above 11, which this window does not know: a word read
// from the drive goes back unchanged unless a control was changed.
uint32_t EncodeCapSettings(const CapSettings& s, uint32_t previous);

struct CapVisibility {
    bool analogIn0 = false;   // AN0_* fields
    bool fastSpeeds = false;  // FAST_SPEED1, FAST_SPEED2
    bool analogIn1 = false;   // AN1_* fields
    const char* analogIn0OutUnit = "0.1 rpm";
    const char* analogIn1OutUnit = "mA";
};
CapVisibility CapSettingsVisibility(int fastSpeedRow, int currentLimitRow);

// ---- values ------------------------------------------------------------------------

// A field's text as the decimal integer it must hold (optional sign, blanks around);
// nullopt for anything else or a value beyond 32 bits.
std::optional<int32_t> ParseCapValue(const std::string& text);

// The cache value of an object's row in the active dictionary; nullopt when the
// dictionary has no such object.
std::optional<int32_t> CapCacheValue(int32_t index);
// Stores into the cache; false when the dictionary has no such object.
bool SetCapCacheValue(int32_t index, int32_t value);
// True when the object's cache value came from the drive, a file or the user.
bool CapCacheValueKnown(int32_t index);

struct CapTransferResult {
    OperationEnd end = OperationEnd::Completed;
    bool failed = false;     // an exchange failed: the operation stopped there
    int32_t failedIndex = -1;
    int transferred = 0;
    int skipped = 0;         // objects the active dictionary lacks
};
// Reads every object of CapperObjectList the active dictionary has into the cache,
// stopping at the first failure (the objects read before it keep their new values).
CapTransferResult GetCappingFromDrive(uint8_t node, const OperationProgress& progress = {});
// Writes them from the cache, stopping at the first failure.
CapTransferResult SendCappingToDrive(uint8_t node, const OperationProgress& progress = {});
// Writes one object from the cache. 0 = success (also for an object the dictionary lacks: nothing is sent).
[[nodiscard]] int WriteCapObject(uint8_t node, int32_t index);
// Writes 1 (start) or 0 (stop) to the cycle command. 0 = success.
[[nodiscard]] int SetCapCycle(uint8_t node, bool start);
// Reads one debug value and gives its text: decimal integer, or the float's general
// format. nullopt when the read failed or the dictionary lacks the object.
std::optional<std::string> ReadCapDebugValue(uint8_t node, const CapDebugField& field, char decimalSeparator = '.');
