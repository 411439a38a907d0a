/*
 * Keeps a customization lot on disk in three forms: the station's 8248-byte state record with its
 * preview text, the delivery file in the shared lots folder, and one kept certificate per
 * completed lot under PrintedLots. CreateLot reserves a name by creating that delivery file empty.
 * WriteLotDeliveryFile later fills it, and ReleaseLotReservation deletes it only while it is still
 * empty. The record's byte offsets come from the header's field sizes, and every load checks the
 * whole record before any of it is used.
 */
#include "factory/Lots.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "comm/CommSettings.h"
#include "common/Platform.h"
#include "common/SafeFile.h"

namespace {

// Layout after the two 4-byte counts: code at 8, serials at 40 (8 + 32), name at 8232 (40 + 256 *
// 32). The assert ties 8232 + 16 to the 8248-byte file size, so a change to any field size must
// keep that sum.
constexpr std::size_t kCodeOffset = 8;
constexpr std::size_t kSerialsOffset = kCodeOffset + kLotCodeField;
constexpr std::size_t kNameOffset = kSerialsOffset + kLotMaxSystems * kLotSerialField;
static_assert(kNameOffset + kLotNameField == kLotStateFileSize);

// A lot name carries its sequence in two digits.
constexpr int kLotsPerDay = 100;

// Little-endian whatever the host: 0x01020304 is stored as 04 03 02 01 starting at `at`.
void PutInt32(std::vector<uint8_t>& bytes, std::size_t at, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const std::vector<uint8_t>& bytes, std::size_t at) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(bytes[at + i]) << (8 * i);
    return static_cast<int32_t>(u);
}

// A text field keeps at most field - 1 bytes and always its ending zero.
void PutText(std::vector<uint8_t>& bytes, std::size_t at, std::size_t field, const std::string& text) {
    // Only the text is copied. The ending zero and the padding come from EncodeLotState's
    // zero-filled buffer, so a 40-byte serial in a 32-byte field keeps its first 31 bytes.
    const std::size_t n = std::min(text.size(), field - 1);
    std::memcpy(bytes.data() + at, text.data(), n);
}

bool GetText(const std::vector<uint8_t>& bytes, std::size_t at, std::size_t field, std::string& text) {
    const auto* begin = bytes.data() + at;
    // The zero must lie inside the field. A field with no zero byte refuses the text instead of
    // reading on into the next field.
    const auto* end = static_cast<const uint8_t*>(std::memchr(begin, 0, field));
    if (!end) return false;
    text.assign(reinterpret_cast<const char*>(begin), end - begin);
    return true;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

// Empty slots are skipped, so an empty serial never matches the unused entries of the array.
bool LotState::HasSerial(const std::string& serial) const {
    for (const auto& s : serials)
        if (!s.empty() && s == serial) return true;
    return false;
}

// tm_year counts from 1900 and tm_mon from 0, hence the two adjustments.
LocalDate Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    platform::LocalTime(now, local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Each part takes two digits, so sequence 7 ends the name in "07". Years 2000 to 2099 and
// sequences 0 to 99 give the eight digits IsLotName expects.
std::string LotName(const LocalDate& date, int sequence) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d", date.year - 2000, date.month, date.day, sequence);
    return text;
}

std::vector<uint8_t> EncodeLotState(const LotState& state) {
    // Starts all zero, so every text field is zero-terminated and zero-padded, and equal states
    // give equal files.
    std::vector<uint8_t> bytes(kLotStateFileSize, 0);
    PutInt32(bytes, 0, state.remaining);
    PutInt32(bytes, 4, state.next);
    PutText(bytes, kCodeOffset, kLotCodeField, state.lotCode);
    for (int k = 0; k < kLotMaxSystems; ++k)
        PutText(bytes, kSerialsOffset + k * kLotSerialField, kLotSerialField, state.serials[k]);
    PutText(bytes, kNameOffset, kLotNameField, state.lotName);
    return bytes;
}

LotStateDecode DecodeLotState(const std::vector<uint8_t>& input) {
    LotStateDecode result;
    // A cut file would read as a lot without its name and serials (zeros), and the
    // duplicate-serial check would no longer see them: only the whole record is taken.
    if (input.size() != kLotStateFileSize) {
        result.error = "the file is " + std::to_string(input.size()) + " bytes long instead of " +
                       std::to_string(kLotStateFileSize);
        return result;
    }
    const std::vector<uint8_t>& bytes = input;
    LotState& s = result.state;
    s.remaining = GetInt32(bytes, 0);
    s.next = GetInt32(bytes, 4);
    // Each count is bounded first, then their sum. Remaining 3 with next 254 gives 3 + 254 - 1 =
    // 256 and passes; next 255 gives 257 and is refused.
    if (s.remaining < 0 || s.remaining > kLotMaxSystems || s.next < 1 || s.next > kLotMaxSystems + 1 ||
        int64_t(s.remaining) + s.next - 1 > kLotMaxSystems) {
        result.error = "the lot counts are out of range (remaining " + std::to_string(s.remaining) + ", next " +
                       std::to_string(s.next) + ")";
        return result;
    }
    // The && stops at the first text whose zero is missing; the loop condition does the same for
    // the serials.
    bool texts = GetText(bytes, kCodeOffset, kLotCodeField, s.lotCode) &&
                 GetText(bytes, kNameOffset, kLotNameField, s.lotName);
    for (int k = 0; texts && k < kLotMaxSystems; ++k)
        texts = GetText(bytes, kSerialsOffset + k * kLotSerialField, kLotSerialField, s.serials[k]);
    if (!texts) {
        result.error = "a text of the lot does not end inside its field";
        return result;
    }
    result.ok = true;
    return result;
}

LotFiles DefaultLotFiles() { return {platform::SettingsFolder()}; }

std::string LotDeliveryPath(const std::string& lotsFolder, const std::string& lotName) {
    return lotsFolder + "/" + lotName + ".txt";
}

CreateLotResult CreateLot(const std::string& lotsFolder, const LocalDate& date, std::string& name,
                          std::string& error) {
    if (!IsFolder(lotsFolder)) {
        error = lotsFolder + ": the lots folder does not exist";
        return CreateLotResult::NoFolder;
    }
    // Sequences are tried in order, so the day's first free name wins. An existing file only moves
    // on to the next sequence, while any other creation failure stops at once with CreateNewFile's
    // reason.
    for (int sequence = 0; sequence < kLotsPerDay; ++sequence) {
        const std::string candidate = LotName(date, sequence);
        const std::string path = LotDeliveryPath(lotsFolder, candidate);
        // Create-new-only: another station may reserve the same name at the same moment.
        switch (platform::CreateNewFile(path, error)) {
            case platform::CreateNewResult::Created: name = candidate; return CreateLotResult::Created;
            case platform::CreateNewResult::Failed: return CreateLotResult::Failed;
            case platform::CreateNewResult::Exists: break;
        }
    }
    error = lotsFolder + ": all " + std::to_string(kLotsPerDay) + " lot names of the day are taken";
    return CreateLotResult::Failed;
}

bool SaveLotState(const LotFiles& files, const LotState& state, const std::vector<std::string>& preview,
                  std::string& error) {
    std::error_code ec;
    std::filesystem::create_directory(files.folder, ec);
    // Each file is replaced whole. The preview goes first: a station stopped between the
    // two saves keeps a certificate that lists every system the state counts (at most
    // one more), never a counted system missing from the certificate.
    if (!SaveFileSafely(files.PreviewPath(), JoinLines(preview), error)) return false;
    const auto bytes = EncodeLotState(state);
    return SaveFileSafely(files.StatePath(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          error);
}

LotLoad ReadLotStateFile(const std::string& statePath) {
    LotLoad load;
    load.status = LotLoadStatus::Refused;
    std::string raw;
    // Both limits are the record size, so a file of another length is refused at the read, before
    // decoding.
    const ReadFileLimits binary{kLotStateFileSize, kLotStateFileSize};
    if (ReadFileBounded(statePath, binary, raw, load.error) != ReadFileStatus::Ok) return load;
    auto decoded = DecodeLotState(std::vector<uint8_t>(raw.begin(), raw.end()));
    if (!decoded.ok) {
        load.error = statePath + ": " + decoded.error;
        return load;
    }
    load.status = LotLoadStatus::Loaded;
    load.state = std::move(decoded.state);
    return load;
}

bool ReadLotPreview(const std::string& previewPath, std::vector<std::string>& lines, std::string& error) {
    std::string text;
    if (ReadFileBounded(previewPath, {}, text, error) != ReadFileStatus::Ok) return false;
    lines = SplitTextLines(text);
    return true;
}

LotLoad LoadLotState(const LotFiles& files) {
    // A lot needs both files. With either one missing the result is the default None, not Refused.
    if (!FileExists(files.PreviewPath()) || !FileExists(files.StatePath())) return {};
    std::vector<std::string> preview;
    std::string error;
    if (!ReadLotPreview(files.PreviewPath(), preview, error)) {
        LotLoad refused;
        refused.status = LotLoadStatus::Refused;
        refused.error = error;
        return refused;
    }
    LotLoad load = ReadLotStateFile(files.StatePath());
    // The preview is handed out only with a valid state, so a refused load never carries a
    // half-read lot.
    if (load.status == LotLoadStatus::Loaded) load.preview = std::move(preview);
    return load;
}

bool WriteLotDeliveryFile(const std::string& lotsFolder, const LotState& state, std::string& error) {
    std::string text;
    // Counted() is next - 1, so next 4 writes the serials of systems 1 to 3, each ended by CRLF.
    // The second bound keeps the index inside the array.
    for (int k = 0; k < state.Counted() && k < kLotMaxSystems; ++k) text += state.serials[k] + "\r\n";
    const std::string path = LotDeliveryPath(lotsFolder, state.lotName);
    if (!SaveFileSafely(path, text, error)) return false;
    std::string back;
    // Reading the file back and comparing it byte for byte catches a save that reported success
    // but left other content in the shared folder.
    if (ReadFileBounded(path, {}, back, error) != ReadFileStatus::Ok) return false;
    if (back != text) {
        error = path + ": the file read back differs from what was written";
        return false;
    }
    return true;
}

void DeleteLotState(const LotFiles& files) {
    std::error_code ec;
    std::filesystem::remove(files.PreviewPath(), ec);
    std::filesystem::remove(files.StatePath(), ec);
}

bool IsLotName(const std::string& text) {
    // Eight ASCII digits cannot hold a path separator or "..", so a name that passes keeps
    // PrintedPath inside the PrintedLots folder.
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool KeepLotCertificate(const LotFiles& files, const std::string& lotName, const std::vector<std::string>& lines,
                        std::string& error) {
    if (!IsLotName(lotName)) {
        error = "\"" + lotName + "\" is not a lot name";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(files.PrintedFolder(), ec);
    return SaveFileSafely(files.PrintedPath(lotName), JoinLines(lines), error);
}

bool ReadKeptLotCertificate(const LotFiles& files, const std::string& lotName, std::vector<std::string>& lines,
                            std::string& error) {
    if (!IsLotName(lotName)) {
        error = "\"" + lotName + "\" is not a lot name (eight digits, YYMMDDNN)";
        return false;
    }
    return ReadLotPreview(files.PrintedPath(lotName), lines, error);
}

std::vector<std::string> KeptLotNames(const LotFiles& files) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(files.PrintedFolder(), ec)) {
        const std::string file = entry.path().filename().string();
        // Only names of eight digits plus ".txt", 12 characters in all, are listed. A missing
        // folder leaves its error in ec and the list empty.
        if (file.size() == 12 && file.compare(8, 4, ".txt") == 0 && IsLotName(file.substr(0, 8)) &&
            entry.is_regular_file(ec))
            names.push_back(file.substr(0, 8));
    }
    // Sorting through reverse iterators orders the names descending. Since names run YYMMDD and
    // then the sequence, that is newest first.
    std::sort(names.rbegin(), names.rend());
    return names;
}

bool ReleaseLotReservation(const std::string& lotsFolder, const std::string& lotName, std::string& error) {
    const std::string path = LotDeliveryPath(lotsFolder, lotName);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link, even one pointing to an empty file, is
    // not deleted.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        error = path + ": not a regular file";
        return false;
    }
    // A file holding anything is a delivered lot and stays, as does one whose size cannot be read.
    if (std::filesystem::file_size(path, ec) != 0 || ec) {
        error = path + ": the delivery file is not empty";
        return false;
    }
    if (!std::filesystem::remove(path, ec) || ec) {
        error = path + ": " + (ec ? ec.message() : std::string("could not be deleted"));
        return false;
    }
    return true;
}
