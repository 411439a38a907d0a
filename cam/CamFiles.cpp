/*
 * Reads and writes CAM data as a fixed-layout little-endian binary file and as a text file of one
 * table value per line, and imports ECAM-4 text into the table. Every load reads through
 * ReadCamFileContent's size bound and decodes into a copy. The caller's data is replaced only
 * after the copy passes its checks: CheckLoaded for the binary file, per-line parsing for ECAM-4.
 * Every save writes through SaveFileSafely. The binary writer and reader share
 * ForEachIntegerField, so both sides keep one field order. Failures come back as a UserMessage in
 * an optional that is empty on success, through an out parameter for text loading, or as 1 rather
 * than 0 from the ECAM-4 import.
 */
#include "cam/CamFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/SafeFile.h"

namespace {

// ---- little-endian fields -------------------------------------------------------------

class Writer {
public:
    // Appends to the caller's vector, least significant byte first.
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void U16(uint16_t v) { Bytes(&v, 2); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    // The bits are copied unchanged, so NaN and infinities are written as they are; CheckLoaded
    // refuses them on reading.
    void F64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) out_.push_back(uint8_t(bits >> (8 * i)));
    }

private:
    // Used for 2- and 4-byte fields: the value is copied into a 32-bit word and emitted from the
    // low byte up.
    void Bytes(const void* v, int n) {
        uint32_t x = 0;
        std::memcpy(&x, v, std::size_t(n));
        for (int i = 0; i < n; ++i) out_.push_back(uint8_t(x >> (8 * i)));
    }
    std::vector<uint8_t>& out_;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    // Reads past the end are not checked. CamFromFileBytes compares the size with kCamFileBytes
    // before its first read.
    uint64_t Raw(int n) {
        uint64_t x = 0;
        for (int i = 0; i < n; ++i) x |= uint64_t(uint8_t(in_[at_ + std::size_t(i)])) << (8 * i);
        at_ += std::size_t(n);
        return x;
    }
    uint16_t U16() { return uint16_t(Raw(2)); }
    uint32_t U32() { return uint32_t(Raw(4)); }
    int32_t I32() { return int32_t(U32()); }
    float F32() {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    double F64() {
        const uint64_t bits = Raw(8);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }

private:
    std::string_view in_;
    std::size_t at_ = 0;
};

// The nine integer fields of the settings, in file and register order.
template <typename Settings, typename Fn>
void ForEachIntegerField(Settings& s, Fn&& fn) {
    // One list serves both writing and reading, so the nine fields always travel in the same
    // order. Settings is const when writing.
    for (auto* field : {&s.CAM_HOMING_ACCELERATION, &s.CAM_HOMING_DECELERATION, &s.CAM_HOMING_VELOCITY,
                        &s.CAM_POS_ACCELERATION, &s.CAM_POS_DECELERATION, &s.CAM_POS_VELOCITY,
                        &s.CAM_JOG_ACCELERATION, &s.CAM_JOG_DECELERATION, &s.CAM_JOG_VELOCITY})
        fn(*field);
}

// Both helpers use the error icon and differ only in title: binary file failures use "System
// Error", text and ECAM-4 failures "System Message".
UserMessage SystemError(std::string text) { return {std::move(text), "System Error", MessageIcon::Error}; }
UserMessage SystemMessage(std::string text) { return {std::move(text), "System Message", MessageIcon::Error}; }

UserMessage Damaged(const std::string& why) {
    return SystemError("The CAM file is damaged: " + why + " Nothing was loaded.");
}

// Returns the first problem found. Flags, integer settings, reserved bytes and point slots past
// pointCount are not checked and are kept as read.
std::optional<UserMessage> CheckLoaded(const CamData& cam) {
    const CamSettings& s = cam.settings;
    for (float v : {s.tableScale, s.CAM_HOMING_OFFSET, s.CAM_HOMING_OVERRUN, s.CAM_HOMING_POSITION})
        if (!std::isfinite(v)) return Damaged("a setting is not a number.");
    if (cam.pointCount < 0 || cam.pointCount > kCamMaxPoints)
        return Damaged("it holds " + std::to_string(cam.pointCount) + " points (0 to 360 are possible).");
    int previous = -1;
    for (int k = 0; k < cam.pointCount; ++k) {
        const CamPoint& p = cam.points[std::size_t(k)];
        const std::string name = "point " + std::to_string(k + 1);
        if (p.angle <= previous || p.angle > kCamMaxAngle)
            return Damaged(name + " (angle " + std::to_string(p.angle) +
                           ") is not in ascending order within 0 to 360 degrees.");
        if (p.interpolation < 0 || p.interpolation >= kCamInterpolationCount)
            return Damaged(name + " has an unknown interpolation (" + std::to_string(p.interpolation) + ").");
        if (!std::isfinite(p.position)) return Damaged(name + " has a position that is not a number.");
        previous = p.angle;
    }
    for (int i = 0; i < kCamTableSize; ++i)
        if (!std::isfinite(cam.table[std::size_t(i)]))
            return Damaged("the table value at CAM degree " + std::to_string(i) + " is not a number.");
    return std::nullopt;
}

// Written beside the target and renamed over it: a save cut short (a kill, a full disk)
// leaves the previous file whole rather than a truncated one.
bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    // SaveFileSafely's error text is dropped; callers report only their fixed message.
    std::string error;
    return SaveFileSafely(path, std::string_view(static_cast<const char*>(data), size), error);
}

// Lines split at LF, a CR before it dropped.
std::vector<std::string_view> SplitLineViews(std::string_view content) {
    std::vector<std::string_view> lines;
    // A trailing LF adds no empty last line: "a\r\nb\n" gives "a","b", "a\n\nb" gives "a","","b",
    // and empty content gives none. The views point into content, which must outlive them.
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return lines;
}

// A number at the start of `text` (after blanks) as the C conversions read it; the
// rest of the text is ignored.
template <typename T>
std::optional<T> LeadingNumber(std::string_view text) {
    // '+' is skipped because from_chars refuses it, and trailing text is ignored: "2.5mm" gives
    // 2.5, and as a long "12.7" gives 12. For floating types "inf" and "nan" are refused.
    std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string_view::npos) return std::nullopt;
    if (text[b] == '+') ++b;
    T value{};
    const auto r = std::from_chars(text.data() + b, text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr == text.data() + b) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

constexpr std::size_t kEcam4KeyLength = 8;

}  // namespace

ReadFileStatus ReadCamFileContent(const std::string& path, std::string& content, std::string* why) {
    std::string error;
    // Lines have no limit of their own: a long line of a text file still gives its first
    // word, and the binary file has no lines.
    const ReadFileStatus status = ReadFileBounded(path, {kCamFileMaxBytes, kCamFileMaxBytes}, content, error);
    // why is written only on failure.
    if (status != ReadFileStatus::Ok && why) *why = error;
    return status;
}

// ---- binary CAM file --------------------------------------------------------------------

std::vector<uint8_t> CamFileBytes(const CamData& cam) {
    // After the signature come 68 bytes of settings, 128 reserved, 4 for the point count, all 360
    // point slots at 16 bytes each whatever pointCount is, and 361 doubles: 8848 bytes in all.
    std::vector<uint8_t> out(kCamFileSignature, kCamFileSignature + kCamFileSignatureBytes);
    out.reserve(kCamFileBytes);
    Writer w(out);
    const CamSettings& s = cam.settings;
    w.U16(s.CamFlags);
    w.U16(s.reserved1);
    w.U32(s.reserved2);
    w.I32(s.CAM_Cfg_Num_Plates);
    w.I32(s.CAM_Cfg_Enc_PPR);
    for (float v : {s.tableScale, s.CAM_HOMING_OFFSET, s.CAM_HOMING_OVERRUN, s.CAM_HOMING_POSITION}) w.F32(v);
    ForEachIntegerField(s, [&](int32_t v) { w.I32(v); });
    out.insert(out.end(), cam.reserved.begin(), cam.reserved.end());
    w.I32(cam.pointCount);
    // Unused slots are written too, so a load followed by a save carries them through.
    for (const CamPoint& p : cam.points) {
        w.I32(p.angle);
        w.I32(p.interpolation);
        w.F32(p.position);
        w.U32(p.reserved);
    }
    for (double v : cam.table) w.F64(v);
    return out;
}

std::optional<UserMessage> CamFromFileBytes(std::string_view bytes, CamData& cam) {
    // The signature is tested first: a file of another kind gets the unknown-format message even
    // when short. Only a file with the signature and a wrong size counts as damaged.
    if (bytes.size() < kCamFileSignatureBytes ||
        std::memcmp(bytes.data(), kCamFileSignature, kCamFileSignatureBytes) != 0)
        return SystemError(kCamUnknownFormatMessage);
    if (bytes.size() != kCamFileBytes)
        return Damaged("it is " + std::to_string(bytes.size()) + " bytes long instead of " +
                       std::to_string(kCamFileBytes) + ".");
    // Decoding goes into a fresh CamData, so a refused file leaves cam unchanged.
    CamData loaded;
    Reader r(bytes.substr(kCamFileSignatureBytes));
    CamSettings& s = loaded.settings;
    s.CamFlags = r.U16();
    s.reserved1 = r.U16();
    s.reserved2 = r.U32();
    s.CAM_Cfg_Num_Plates = r.I32();
    s.CAM_Cfg_Enc_PPR = r.I32();
    for (float* v : {&s.tableScale, &s.CAM_HOMING_OFFSET, &s.CAM_HOMING_OVERRUN, &s.CAM_HOMING_POSITION})
        *v = r.F32();
    ForEachIntegerField(s, [&](int32_t& v) { v = r.I32(); });
    for (uint8_t& b : loaded.reserved) b = uint8_t(r.Raw(1));
    loaded.pointCount = r.I32();
    for (CamPoint& p : loaded.points) {
        p.angle = r.I32();
        p.interpolation = r.I32();
        p.position = r.F32();
        p.reserved = r.U32();
    }
    for (double& v : loaded.table) v = r.F64();
    if (auto refused = CheckLoaded(loaded)) return refused;
    cam = loaded;
    return std::nullopt;
}

std::optional<UserMessage> SaveCamFile(const std::string& path, const CamData& cam) {
    const std::vector<uint8_t> bytes = CamFileBytes(cam);
    if (!WriteFile(path, bytes.data(), bytes.size())) return SystemError(kCamSaveFailedMessage);
    return std::nullopt;
}

std::optional<UserMessage> LoadCamFile(const std::string& path, CamData& cam) {
    std::string content, why;
    switch (ReadCamFileContent(path, content, &why)) {
    case ReadFileStatus::Ok: break;
    case ReadFileStatus::CannotOpen: return SystemError(kCamLoadFailedMessage);
    // Only a refused read adds why after the fixed text.
    case ReadFileStatus::Refused: return SystemError(std::string(kCamLoadFailedMessage) + ": " + why);
    }
    return CamFromFileBytes(content, cam);
}

// ---- CAM text file ------------------------------------------------------------------------

std::optional<UserMessage> SaveCamTextFile(const std::string& path, const std::vector<std::string>& texts) {
    std::string content;
    // Every entry, the last included, ends with CR LF.
    for (const std::string& t : texts) content += t + "\r\n";
    if (!WriteFile(path, content.data(), content.size())) return SystemMessage(kCamTextSaveFailedMessage);
    return std::nullopt;
}

// Gives one entry per line for at most 361 lines; later lines are ignored. A blank line gives an
// empty entry, so later values keep their degree; otherwise the entry is the line's first word: "
// 12.5 deg" -> "12.5".
std::vector<std::string> CamTextEntries(std::string_view content) {
    std::vector<std::string> entries;
    for (std::string_view line : SplitLineViews(content)) {
        if (entries.size() == std::size_t(kCamTableSize)) break;
        const std::size_t b = line.find_first_not_of(" \t\v\f\r");
        if (b == std::string_view::npos) {
            entries.emplace_back();
            continue;
        }
        const std::size_t e = line.find_first_of(" \t\v\f\r", b);
        entries.emplace_back(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    }
    return entries;
}

std::optional<std::vector<std::string>> LoadCamTextFile(const std::string& path, UserMessage* error) {
    std::string content, why;
    switch (ReadCamFileContent(path, content, &why)) {
    case ReadFileStatus::Ok: return CamTextEntries(content);
    case ReadFileStatus::CannotOpen:
        if (error) *error = SystemMessage(kCamTextLoadFailedMessage);
        break;
    case ReadFileStatus::Refused:
        if (error) *error = SystemMessage(std::string(kCamTextLoadFailedMessage) + " " + why);
        break;
    }
    return std::nullopt;
}

CamTextCheck CheckCamTextEntries(const std::vector<std::string>& texts) {
    CamTextCheck check;
    // Entries past 361 are not looked at; given counts those that were checked.
    check.given = int(std::min<std::size_t>(texts.size(), kCamTableSize));
    for (int i = 0; i < check.given; ++i) {
        const auto v = ParseCamNumber(texts[std::size_t(i)]);
        // The text must parse, and its absolute value as a float must fit the drive's 1/128-degree
        // register, the test CamTableToDrive applies to the scale. An empty entry is refused.
        if (v && CamDegreesToCounts(float(std::fabs(*v)))) {
            check.values[std::size_t(i)] = *v;
        } else {
            // The post-increment tests the old count, so firstRefused is set only at the first
            // refusal.
            if (check.refused++ == 0) check.firstRefused = i;
        }
    }
    return check;
}

// ---- ECAM-4 import --------------------------------------------------------------------------

int ImportEcam4Text(std::string_view content, std::array<double, kCamTableSize>& table,
                    std::optional<UserMessage>* message) {
    // Every failure returns 1; a message is stored only when a slot is given.
    auto fail = [message](const char* text) {
        if (message) *message = SystemMessage(text);
        return 1;
    };
    const std::vector<std::string_view> lines = SplitLineViews(content);
    // The first two lines must match exactly. SplitLineViews has already stripped CR, so CRLF
    // files match too.
    if (lines.empty() || lines[0] != "Header=ECAM-4 Importfile") return fail(kEcam4HeaderMessage);
    if (lines.size() < 2 || lines[1] != "Version=2.2") return fail(kEcam4VersionMessage);
    if (lines.size() < 4 || lines[2].size() < kEcam4KeyLength || lines[3].size() < kEcam4KeyLength)
        return fail(kEcam4CorruptedMessage);
    // Each number follows the 8-character key. F multiplies every value, and C gives the value
    // count, which must not be negative.
    const auto F = LeadingNumber<double>(lines[2].substr(kEcam4KeyLength));
    const auto C = LeadingNumber<long>(lines[3].substr(kEcam4KeyLength));
    if (!F || !C || *C < 0) return fail(kEcam4CorruptedMessage);
    std::size_t at = 4;
    while (at < lines.size() && lines[at] != "CamPoints") ++at;
    if (at == lines.size()) return fail(kEcam4CorruptedMessage);
    ++at;
    // A count above 361 is capped, and the extra values are ignored.
    const long count = std::min<long>(*C, kCamTableSize);
    // Work happens on a copy, so any failure leaves the table unchanged. Entries past count keep
    // their previous values.
    std::array<double, kCamTableSize> imported = table;
    double lastValue = 0;
    for (long i = 0; i < count; ++i, ++at) {
        if (at >= lines.size()) return fail(kEcam4CorruptedMessage);
        const auto v = LeadingNumber<double>(lines[at]);
        // Each line needs a leading number, and F times it must be finite. F 2 with value 1.25
        // gives 2.5; F 3 with 0.333 gives 0.999, which is cut to 0.9.
        if (!v || !std::isfinite(*F * *v)) return fail(kEcam4CorruptedMessage);
        imported[std::size_t(i)] = TruncateToTenth(*F * *v);
        lastValue = *v;
    }
    // 360 values leave CAM degree 360 to repeat CAM degree 359.
    if (count == kCamTableSize - 1) imported[kCamTableSize - 1] = TruncateToTenth(*F * lastValue);
    table = imported;
    return 0;
}

int ImportEcam4File(const std::string& path, CamData& cam, std::optional<UserMessage>* message) {
    std::string content, why;
    switch (ReadCamFileContent(path, content, &why)) {
    case ReadFileStatus::Ok: return ImportEcam4Text(content, cam.table, message);
    // An unopened file returns 1 with no message.
    case ReadFileStatus::CannotOpen: return 1;
    case ReadFileStatus::Refused:
        if (message) *message = SystemMessage(why);
        return 1;
    }
    // Reached only for a status outside the three handled.
    return 1;
}
