#pragma once
// Customization lots: the lot in progress, the copy of it that survives a restart, the
// delivery file every lot reserves in the shared lots folder, and lot naming.
//
// Several stations share one lots folder: a lot's name is reserved by creating its
// delivery file with create-new-only, so two stations never get the same name. The
// local copy of a lot (a state file and the preview text) is written through a
// temporary file and a rename, and checked whole when it is read back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kLotMaxSystems = 256;
constexpr std::size_t kLotStateFileSize = 8248;
constexpr std::size_t kLotCodeField = 32;
constexpr std::size_t kLotSerialField = 32;
constexpr std::size_t kLotNameField = 16;

struct LotState {
    int32_t remaining = 0;  // systems still to customize; 0 = no lot in progress
    int32_t next = 0;       // number of the lot's next system, from 1
    std::string lotCode;    // the lot's customization code
    std::string lotName;    // YYMMDDNN
    std::array<std::string, kLotMaxSystems> serials{};  // serial of system k + 1 in entry k
    bool lotStarted = false;  // started, still waiting for its code (not stored)
    bool duplicate = false;   // the current run's serial is already in the lot (not stored)

    bool InProgress() const { return remaining != 0; }
    // Systems counted so far (next - 1, never negative).
    int Counted() const { return next > 0 ? next - 1 : 0; }
    bool HasSerial(const std::string& serial) const;
};

struct LocalDate {
    int year = 2000;
    int month = 1;
    int day = 1;
};
LocalDate Today();

// "YYMMDDNN": the year minus 2000, month, day and the sequence number of the day.
std::string LotName(const LocalDate& date, int sequence);

// The 8248-byte state file: remaining and next (little-endian), the lot code, the 256
// serials and the lot name, each text ended by a zero byte and zero-filled.
std::vector<uint8_t> EncodeLotState(const LotState& state);

struct LotStateDecode {
    bool ok = false;
    std::string error;  // why the file was refused
    LotState state;
};
// Checks the file before anything is taken from it: the counts must describe a lot of
// at most 256 systems (0 <= remaining, 1 <= next, remaining + next - 1 <= 256) and every
// text must end inside its field. A file of any other size than 8248 bytes is refused.
LotStateDecode DecodeLotState(const std::vector<uint8_t>& bytes);

// Where the lot in progress is kept on this station.
struct LotFiles {
    std::string folder;  // the station's own folder for the two files

    std::string PreviewPath() const { return folder + "/" + kLotPreviewName; }
    std::string StatePath() const { return folder + "/" + kLotStateName; }
    // The certificates of the completed lots, one file per lot, kept for printing again.
    std::string PrintedFolder() const { return folder + "/" + kPrintedLotsName; }
    std::string PrintedPath(const std::string& lotName) const { return PrintedFolder() + "/" + lotName + ".txt"; }

    static constexpr const char* kLotPreviewName = "LotTQRMOD.txt";
    static constexpr const char* kLotStateName = "LotTQRMOD.cfg";
    static constexpr const char* kPrintedLotsName = "PrintedLots";
};
// The user's data folder (the one of the settings file).
LotFiles DefaultLotFiles();

enum class CreateLotResult {
    Created,
    NoFolder,     // the lots folder does not exist
    Failed,       // the delivery file could not be created (error says why)
};
// Reserves the first free name of `date` in `lotsFolder` by creating its delivery file
// empty (create-new-only), and gives it in `name`.
CreateLotResult CreateLot(const std::string& lotsFolder, const LocalDate& date, std::string& name,
                          std::string& error);

std::string LotDeliveryPath(const std::string& lotsFolder, const std::string& lotName);

// Writes the preview text (one line per entry) and the state file. False with the
// reason when either could not be written.
bool SaveLotState(const LotFiles& files, const LotState& state, const std::vector<std::string>& preview,
                  std::string& error);

enum class LotLoadStatus {
    None,      // no lot on this station (one of the two files is missing)
    Loaded,
    Refused,   // the files are there but not a valid lot (error says why)
};
struct LotLoad {
    LotLoadStatus status = LotLoadStatus::None;
    std::string error;
    LotState state;
    std::vector<std::string> preview;
};
LotLoad LoadLotState(const LotFiles& files);

// Replaces the reserved delivery file with one line per counted system, in order, and
// reads it back. False with the reason when it could not be written or read back whole.
bool WriteLotDeliveryFile(const std::string& lotsFolder, const LotState& state, std::string& error);

// The state file alone (what `tqrctl lot show` reads): Refused with the reason when it
// cannot be read or is not a valid lot.
LotLoad ReadLotStateFile(const std::string& statePath);
// The preview text of a lot, one entry per line.
bool ReadLotPreview(const std::string& previewPath, std::vector<std::string>& lines, std::string& error);

// Deletes the two files of the station; a missing file is not an error.
void DeleteLotState(const LotFiles& files);

// A lot name as CreateLot makes them: eight digits.
bool IsLotName(const std::string& text);

// The print job of a lot certificate, as the printer queue lists it.
constexpr const char* kLotCertificateJobTitle = "Stampa Certificazione Lotti";

// Keeps a completed lot's certificate on the station (before it is printed), so that a
// jammed printer or a misplaced PDF never leaves a lot without one. The shared delivery
// file is not touched.
bool KeepLotCertificate(const LotFiles& files, const std::string& lotName, const std::vector<std::string>& lines,
                        std::string& error);
// A kept certificate; false with the reason when there is none for that lot.
bool ReadKeptLotCertificate(const LotFiles& files, const std::string& lotName, std::vector<std::string>& lines,
                            std::string& error);
// The lots whose certificates are kept, newest first.
std::vector<std::string> KeptLotNames(const LotFiles& files);

// Gives a reserved lot name back: deletes its delivery file, but only while it is still
// empty (a file that holds anything is a delivered lot). False with the reason when
// the file was left.
bool ReleaseLotReservation(const std::string& lotsFolder, const std::string& lotName, std::string& error);
