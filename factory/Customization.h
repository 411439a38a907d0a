#pragma once
// The pieces of the final customization that are plain data: the customization code,
// the board types and their firmware paths, the setup folder and its small files, and
// the certification record every run appends to the shared certification file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr std::size_t kCustomizationCodeLength = 13;  // "C" + 3 + 2 + 2 + 2 + 3
constexpr std::size_t kSystemSerialLength = 16;

// Code numbers 0x29A to 0x3FF are not customization codes.
constexpr int kFirstRefusedCode = 0x29A;
constexpr int kLastRefusedCode = 0x3FF;

// Code numbers with extra work after the configuration file.
constexpr int kCodeCommandsAndCycle33 = 0x402;
constexpr int kCodeStoreDefaults = 0x413;
constexpr int kCodeCycle385 = 0x418;
constexpr int kCodeMorskSerial = 0x444;
constexpr int kCodeAtomicApplication = 0x499;

struct CustomizationCode {
    int codeNumber = 0;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionRevision = 0;
    int setupNumber = 0;
};

// "C" followed by 9 hexadecimal digits and a setup number of 3 decimal digits; anything
// else is refused (nothing is read from a field that holds other characters).
std::optional<CustomizationCode> ParseCustomizationCode(const std::string& text);
bool CodeNumberAccepted(int codeNumber);
// The boot loader a code needs: 1 above 0x3FF, else 2.
int ExpectedBootVersion(int codeNumber);

struct BoardInfo {
    uint32_t boardType;  // product code / 65536
    const char* name;    // "ZRB04"
    bool checksDips;     // the DIP switches are checked against the setup's Dips.txt
};
const BoardInfo* FindBoard(uint32_t boardType);

// <firmware root>/ZRB04/C4a1/ZRB04_4a1_V1.02r03.ebi: the code number in lower-case
// hexadecimal, at least 3 characters (space-filled), then the version.
std::string FirmwareImagePath(const std::string& firmwareRoot, const BoardInfo& board,
                              const CustomizationCode& code);
std::string FileNameOf(const std::string& path);

// The boot loader version of the 16-character boot text: its characters 9 and 10 in
// hexadecimal; nothing when they are not hexadecimal digits.
std::optional<int> BootVersionOfText(const std::string& bootText);
// The drive's firmware text names the code: characters 6-8 the code number, 11-12,
// 14-15 and 17-18 the version, all hexadecimal.
bool FirmwareTextMatchesCode(const std::string& firmwareText, const CustomizationCode& code);

// A file or folder found by a pattern: exactly one match is required.
struct FoundEntry {
    std::string path;                  // the one match
    std::vector<std::string> matches;  // every match (names), when not exactly one
    bool Found() const { return !path.empty(); }
};
// The setup folder of a setup number: the folder of `setupRoot` whose name begins with
// the number as 3 zero-filled digits.
FoundEntry FindSetupFolder(const std::string& setupRoot, int setupNumber);
// The file of `folder` whose name ends with `suffix` (".atobj", ".cfg"). Setup folders
// come from stations whose file names ignore case: the suffix is matched without
// regard to case ("App_Test.CFG" is a configuration file).
FoundEntry FindFileBySuffix(const std::string& folder, const std::string& suffix);
// The file of `folder` named `name` without regard to case ("BAUD_ID.TXT" is
// Baud_Id.txt). Two files whose names differ only in case are both listed, none taken.
FoundEntry FindFileByName(const std::string& folder, const std::string& name);
// Every regular file of `folder` (names, sorted): what a setup folder holds when it
// holds none of the files a run expects.
std::vector<std::string> FilesOf(const std::string& folder);

// The lot size as typed: a whole decimal number, blanks around it allowed; "1O",
// "12abc" or "" give nothing.
std::optional<int> ParseLotSize(const std::string& text);

// A text that goes into a certification record or a lot certificate holds no control
// character (a line break would start a line of its own in the record). Nothing when
// it is clean, else the refusal naming the field.
std::optional<std::string> RecordFieldRefusal(const std::string& field, const std::string& text);

// Dips.txt: the first line, up to 9 characters, is the required value in hexadecimal.
std::optional<uint32_t> ParseDipsFile(const std::string& text);
// The warning shown when the DIP switches differ from the required value.
std::string DipMismatchText(uint32_t current, uint32_t required);

// Baud_Id.txt: line 1 the bit-rate code (0-3), line 2 the node number (1-127).
struct BaudId {
    int bitRateCode = 0;
    int node = 0;
};
std::optional<BaudId> ParseBaudIdFile(const std::string& text, std::string& error);

// What a run collects for its certification record.
struct CustomizationTexts {
    std::string systemSerial;
    std::string boardSerial;  // "SSSSSSSS PPPPPPPP RRRRRRRR"
    std::string morskSerial;
    std::string customizationCode;
    std::string firmwareName;
    std::string applicationName;
    std::string configName;
    std::string camName = "NA";

    void StartRun();  // empties the run's texts, CAM name "NA"
};

struct CertificationInfo {
    std::string dateTime;     // local date and time as the station shows them
    std::string toolVersion;
    std::string hostName;
    std::string hostAddress;
    std::string operatorName;
    int codeNumber = 0;       // of the last accepted code (the Morsk line)
    int error = 0;            // 0 = successful
    bool cancelled = false;   // the operator stopped the run (its error says where)
};

std::string CertificationRecord(const CustomizationTexts& texts, const CertificationInfo& info);

// Appends the record whole under an exclusive lock, so records of stations writing at
// the same time never mix. A record that a killed station left cut short at the end of
// the file is completed first (from a note beside the file, ".NAME.pending", kept while
// an append is under way), so no half record ever stands before another one. A file that cannot be opened or locked is tried again after
// `wait(100)`, 31 attempts in all. False with the reason when nothing was written.
bool AppendCertificationRecord(const std::string& path, const std::string& record,
                               const std::function<void(int ms)>& wait, std::string& error);

// The host name and first address of this station, for the records.
void ReadHostIdentity(std::string& hostName, std::string& hostAddress);

// The local date and time as "short date, long time" of the station's locale, as the
// certification records, capture files and reports give it.
std::string LocalDateTimeText();
// The local date alone, in the station's short form.
std::string LocalDateText();
