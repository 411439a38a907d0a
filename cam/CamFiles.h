#pragma once
// The three CAM file formats: the binary CAM file (the whole document after a
// signature), the CAM text file (one table value per line) and the ECAM-4 import file
// of another CAM tool. Every reader takes the whole file and checks it before it
// changes anything: a refused file leaves the document as it was and says why.
// The operations return the message to show (nothing on success); they show nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cam/CamData.h"
#include "common/SafeFile.h"
#include "model/UserMessage.h"

// The binary CAM file: 21 signature bytes, then the 8848 bytes of the document.
constexpr char kCamFileSignature[21] = "ZAR CAM EDITOR V1.0\n";  // with its zero byte
constexpr std::size_t kCamFileSignatureBytes = 21;
constexpr std::size_t kCamDataBytes = 8848;
constexpr std::size_t kCamFileBytes = kCamFileSignatureBytes + kCamDataBytes;

constexpr const char* kCamLoadFailedMessage = "Unable to load file";
constexpr const char* kCamSaveFailedMessage = "Unable to save file";
constexpr const char* kCamUnknownFormatMessage =
    "Unrecognized file format. Probably created with a different version of TQR Devuri Zevuzer";
constexpr const char* kCamTextLoadFailedMessage = "Unable to load text file.";
constexpr const char* kCamTextSaveFailedMessage = "Unable to save text file.";
constexpr const char* kEcam4HeaderMessage = "Not recognized ECAM-4 file!";
constexpr const char* kEcam4VersionMessage = "Not supported ECAM-4 file version!";
constexpr const char* kEcam4CorruptedMessage = "ECAM-4 file corrupted!";

// The file's bytes (signature included) and back. CamFromFileBytes checks the
// signature, the size, the point count, the live points (angles strictly ascending
// within 0..360, known interpolation, finite position) and every float of the
// settings and the table; on a refusal `cam` is unchanged.
std::vector<uint8_t> CamFileBytes(const CamData& cam);
std::optional<UserMessage> CamFromFileBytes(std::string_view bytes, CamData& cam);

std::optional<UserMessage> SaveCamFile(const std::string& path, const CamData& cam);
std::optional<UserMessage> LoadCamFile(const std::string& path, CamData& cam);

// CAM text file: each text a line ending in CR LF.
std::optional<UserMessage> SaveCamTextFile(const std::string& path, const std::vector<std::string>& texts);
// The first word of each line (LF or CR LF), at most kCamTableSize of them. A line
// longer than the reader's 39 characters still gives one entry: its first word.
std::vector<std::string> CamTextEntries(std::string_view content);
std::optional<std::vector<std::string>> LoadCamTextFile(const std::string& path, UserMessage* error);

// A CAM text file's entries checked as a transfer needs them: each a finite number whose
// 1/128-degree count fits the drive's scale register. `given` entries came from the
// file (CAM degrees 0 .. given - 1); `values` holds the numbers of the valid ones.
struct CamTextCheck {
    std::array<std::optional<double>, kCamTableSize> values{};
    int given = 0;
    int refused = 0;       // entries that are not such numbers
    int firstRefused = -1; // CAM degree of the first of them
    bool Complete() const { return given == kCamTableSize && refused == 0; }
};
CamTextCheck CheckCamTextEntries(const std::vector<std::string>& texts);

// ECAM-4 import: rewrites table entries from the file. The whole file is read and
// checked first, so a file that turns out corrupted part-way changes nothing.
// Returns 0 on success, 1 on failure; `message` gets the specific message when there
// is one (a file that cannot be opened has none); the caller then shows
// kEcam4ImportFailedMessage.
constexpr const char* kEcam4ImportFailedMessage = "Error importing ECAM-4 data file!";
constexpr const char* kEcam4ImportedMessage = "ECAM-4 data file imported succesfully!";
int ImportEcam4Text(std::string_view content, std::array<double, kCamTableSize>& table,
                    std::optional<UserMessage>* message);
int ImportEcam4File(const std::string& path, CamData& cam, std::optional<UserMessage>* message);

// Every CAM file is read whole through the bounded reader: a regular file of at most
// this size (the largest real one, a text file of 361 lines, is a few kilobytes), so a
// FIFO, a device or a huge file is refused at once with the reason.
constexpr std::size_t kCamFileMaxBytes = 1 << 20;
// Reads a whole CAM file; on CannotOpen and Refused, `why` (when given) says why. A
// refused file makes the loaders' messages name the reason.
ReadFileStatus ReadCamFileContent(const std::string& path, std::string& content, std::string* why = nullptr);
