/*
 * Loads and saves the drive's non-volatile memory as text. The file is a header line followed by
 * one line per register, each giving the section name and a hexadecimal register number and value.
 * The sections are "stored" and "custom". Loading goes through a bounded reader, stops at the
 * first bad line, and treats a missing file as empty memory. Saving writes only the snapshots
 * present, through SaveFileSafely.
 */
#include "sim/DriveStateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/SafeFile.h"

namespace sim {

namespace {
// Two snapshots of every register, with room to spare.
constexpr std::size_t kStateFileMaxBytes = 4 << 20;
constexpr std::size_t kStateFileMaxLineChars = 256;
}  // namespace

bool LoadDriveState(const std::string& path, DriveNonVolatile& memory, std::string& error) {
    // Memory is reset first. After a failure part way through, it can still hold lines read before
    // the bad one.
    memory = {};
    std::string text;
    switch (ReadFileBounded(path, {kStateFileMaxBytes, kStateFileMaxLineChars}, text, error)) {
    case ReadFileStatus::Ok: break;
    case ReadFileStatus::CannotOpen: {
        std::error_code ec;
        // Only a file that does not exist counts as a new drive; an existing file that cannot be
        // opened fails.
        if (!std::filesystem::exists(path, ec)) {  // a new drive: empty memory
            error.clear();
            return true;
        }
        return false;
    }
    case ReadFileStatus::Refused: return false;
    }
    const std::vector<std::string> lines = SplitTextLines(text);
    // The header only has to start the first line.
    if (lines.empty() || lines[0].rfind(kStateFileHeader, 0) != 0) {
        error = path + ": not a virtual drive state file";
        return false;
    }
    int lineNumber = 1;
    for (std::size_t at = 1; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        ++lineNumber;
        if (line.empty()) continue;
        char section[16] = {};
        unsigned reg = 0;
        unsigned value = 0;
        char extra = 0;
        // Exactly three fields are required, so a stray fourth character raises the count to 4 and
        // is refused. "stored 4080" gives 2 and is refused too.
        if (std::sscanf(line.c_str(), "%15s %x %x %c", section, &reg, &value, &extra) != 3 ||
            reg > 0xFFFF || value > 0xFFFF) {
            error = path + ":" + std::to_string(lineNumber) + ": bad line";
            return false;
        }
        std::optional<RegisterSnapshot>* target = nullptr;
        if (std::strcmp(section, "stored") == 0) target = &memory.stored;
        else if (std::strcmp(section, "custom") == 0) target = &memory.custom;
        if (!target) {
            error = path + ":" + std::to_string(lineNumber) + ": unknown section";
            return false;
        }
        // A section's snapshot is created on its first line. A repeated register keeps the last
        // value read.
        if (!*target) target->emplace();
        (**target)[uint16_t(reg)] = uint16_t(value);
    }
    return true;
}

bool SaveDriveState(const std::string& path, const DriveNonVolatile& memory, std::string& error) {
    std::string text = std::string(kStateFileHeader) + "\n";
    char line[32];
    // Stored comes before custom. An absent snapshot writes no lines, so loading restores it as
    // absent.
    for (const auto& [name, snapshot] : {std::pair{"stored", &memory.stored}, std::pair{"custom", &memory.custom}}) {
        if (!*snapshot) continue;
        for (const auto& [reg, value] : **snapshot) {
            // The buffer fits the longest line, "custom FFFF FFFF" plus newline.
            std::snprintf(line, sizeof line, "%s %04X %04X\n", name, reg, value);
            text += line;
        }
    }
    return SaveFileSafely(path, text, error);
}

}  // namespace sim
