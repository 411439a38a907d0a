#pragma once
// The commands structure as the technician edits it: sixteen rows of command, parameter
// (or user variable), acceleration, deceleration and velocity (or electric-gear source),
// plus the header fields. The form is text; it becomes a record only when every field
// is valid. Also the commands-structure text file of tqrctl.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "model/CommandsStructure.h"

constexpr int kCommandItems = 7;
constexpr const char* kCommandItemTexts[kCommandItems] = {
    "<unassigned>", "MOV Free Fw", "MOV Free Bw", "MOV Steps Abs", "MOV Target", "MOV Homing Fw", "MOV Homing Bw"};
constexpr uint16_t kCommandItemCodes[kCommandItems] = {0x0000, 0x0100, 0x0101, 0x0105, 0x0104, 0x010A, 0x010B};
// List position of a command code; 0 ("<unassigned>") for a code not in the list.
int CommandPosition(uint16_t code);
// MOV Steps Abs and MOV Target take parameter #0; the free and homing moves do not.
bool CommandTakesParameter(int position);

constexpr int kGearSources = 4;
constexpr const char* kGearSourceTexts[kGearSources] = {"AN0 Mono", "AN0 Bidi", "ENC0 Mono", "ENC0 Bidi"};
constexpr int kFirstParameterVariable = 10;  // User_Long_Var[10] ... [31]
constexpr int kLastParameterVariable = 31;
constexpr int kParameterVariables = kLastParameterVariable - kFirstParameterVariable + 1;
constexpr uint16_t kParVarFlag = 0x100;

struct CommandRowForm {
    int command = 0;         // list position
    bool variable = false;   // parameter #0 from a user variable
    int variablePos = 0;     // User_Long_Var[variablePos + 10]
    std::string param = "0";
    std::string accel = "0";
    std::string decel = "0";
    bool gear = false;       // electric-gear mode
    int gearPos = 0;         // source
    std::string vel = "0";
};

struct CommandsForm {
    int numCmds = 0;
    int workMode = 0;
    std::string anMinSpeed = "0", anMaxSpeed = "0", anMinScale = "0", anMaxScale = "0", anZeroTol = "0",
                egMaxSpeed = "0";
    std::array<CommandRowForm, kCommandEntries> rows{};
};

// Record to form. A code not in the list shows as "<unassigned>"; NumCmds is kept within
// 0 and the modality's maximum; a ParVar outside User_Long_Var[10..31] shows unchecked.
CommandsForm FormFromRecord(const CommandsStructureRecord& record);

struct FormError {
    std::string field;    // control name: "Param3", "Accel12", "AN_MIN_S", ...
    std::string message;  // what to type instead
};
// Form to record: every field is parsed into a copy of `record`, which is committed only
// when all are valid; otherwise `record` is unchanged and the first bad field is named.
// PtrCmd is not touched.
std::optional<FormError> RecordFromForm(const CommandsForm& form, CommandsStructureRecord& record);

// Firmware-match rule of the window: characters 8 and 9 (from 1) of the firmware version
// text are "02" (indexing firmware), or the link is offline.
bool IndexingFirmwareText(const std::string& firmwareText);
constexpr const char* kFirmwareMismatchMessage =
    "The drive's firmware does not match the required one.\n\rContact DALK to get the right firmware for indexing.";
constexpr const char* kReadStructFailed = "Unable to read commands structure!";
constexpr const char* kWriteStructFailed = "Unable to write commands structure!";
constexpr const char* kReadStructCancelled =
    "Reading cancelled.\n\rThe tool's commands structure was left as it was.";
constexpr const char* kWriteStructCancelled =
    "Writing cancelled.\n\rThe drive's commands structure is only partly written: write it again before using it.";

// ---- commands-structure file (tqrctl struct) ------------------------------------------------
// "STRUCT_CMD", the header line "%x %x %d %d %d %d" (NumCmds, PtrCmd, WorkMode,
// AnMinSpeed, AnMaxSpeed, EgMaxSpeed), sixteen lines "%x %d %d %d %d %x" (Cmd, Par0,
// Accel, Decel, Vel, ParVar), as in a configuration file, then "ANALOG_SCALE %d %d %d"
// (AnMinScale, AnMaxScale, AnZeroTol), which configuration files do not carry. A whole
// configuration file is read too (its STRUCT_CMD section).
std::string FormatCommandsStructureFile(const CommandsStructureRecord& record);
struct StructFileContent {
    CommandsStructureRecord record;
    bool hasScales = false;  // the ANALOG_SCALE line was present
    int commandLines = 0;    // entries the file gave (up to 16); the others keep `record`'s
};
// Parses over `base` (fields the file lacks keep base's values). nullopt with `error`
// set when the text has no STRUCT_CMD section or a line is not in the format.
std::optional<StructFileContent> ParseCommandsStructureFile(const std::string& text, const CommandsStructureRecord& base,
                                                          std::string& error);
