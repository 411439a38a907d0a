#pragma once
// The program cells of the custom application: six cells of an instruction code (a user
// float variable) and six parameters (user long variables), the working mode and the
// position sensor parameters, all kept in the tool's object value cache.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"

namespace cellmsg {
constexpr const char* kCannotRead = "Unable to read data!";
constexpr const char* kCannotWrite = "Unable to write data!";
constexpr const char* kCannotStore = "Unable to store parameters in non volatile RAM!";
constexpr const char* kStored = "Drive Parameters sent and stored in non volatile RAM!";
constexpr const char* kWriteQuestion =
    "Write the program cells, the mode and the sensor parameters shown to the drive and store them?";
constexpr const char* kReadFirst = "Read the values from the drive (Read All) before writing them!";
}  // namespace cellmsg

constexpr int kProgramCellCount = 6;
constexpr int kProgramCellParameters = 6;
constexpr int kFirstProgramCellNumber = 100;

// Register index of cell c's instruction (c = 1..6, User_Float_Var[c-1]) and of its
// parameter k (k = 1..6, User_Long_Var[6(c-1) + k-1]).
int32_t CellInstructionIndex(int cell);
int32_t CellParameterIndex(int cell, int parameter);
constexpr int32_t kCellModeIndex = 0x011E;  // User_Float_Var[15]

// The position sensor fields, in the window's order.
struct CellSensorField {
    const char* control;  // "SERRORE"
    int32_t index;
    bool readOnly;        // shown, never collected
};
constexpr int kCellSensorFieldCount = 9;
extern const CellSensorField kCellSensorFields[kCellSensorFieldCount];

// Every object the window shows, in its order: cells row by row (instruction, then
// parameters), the mode, the sensor fields.
std::vector<int32_t> ProgramCellObjects();

// The text of an object from the cache: a float object truncated toward zero, an
// integer object in decimal. Nothing when the active dictionary lacks the object.
std::optional<std::string> CellValueText(int32_t index);
// True when the object's cache value came from the drive, a file or the user.
bool CellValueKnown(int32_t index);
// Stores a typed text into the cache row of the object ("%f" for float objects, a
// decimal integer for the others). False, and the cache unchanged, when the text does
// not parse or the object is not in the active dictionary.
bool CollectCellValue(int32_t index, const std::string& text);
bool CellTextValid(int32_t index, const std::string& text);  // would CollectCellValue take it

// Reads every user variable row of the active dictionary into the cache, in table
// order; stops at the first failure with its message (rows read before it keep their
// new values; the failing row keeps its old one).
struct CellsResult {
    OperationEnd end = OperationEnd::Completed;
    std::string message;  // empty: all done
    bool ok() const { return end == OperationEnd::Completed && message.empty(); }
};
CellsResult ReadUserVariables(uint8_t node, const OperationProgress& progress = {});
// Writes the given objects (those of the active dictionary, in table order) from the
// cache, then stores the parameters. Message kStored on success is left to the caller.
CellsResult WriteCellObjects(uint8_t node, const std::vector<int32_t>& indices, const OperationProgress& progress = {});
