/*
 * Builds the tool's version from the compile-time parts and splits off the build number after the
 * last dot. It reads the leading dot-separated numbers of a version text and compares a published
 * version with the current one part by part. PublishedVersionLine cuts the published file's
 * contents to the first line before it is compared.
 */
#include "common/ToolVersion.h"

#include <cctype>

#include "common/Version.h"

// The project version is the release; the build number is its fourth part.
std::string FullToolVersion() {
    return std::to_string(TQR_APP_VERSION_MAJOR) + "." + std::to_string(TQR_APP_VERSION_MINOR) + "." +
           std::to_string(TQR_APP_VERSION_PATCH) + ".0";
}

VersionTexts SplitVersion(const std::string& full) {
    const auto dot = full.rfind('.');
    if (dot == std::string::npos) return {full, ""};
    return {full.substr(0, dot), full.substr(dot + 1)};
}

std::string ToolVersion() { return SplitVersion(FullToolVersion()).release; }

std::vector<long> VersionNumbers(const std::string& text) {
    std::vector<long> parts;
    std::size_t i = 0;
    while (text.size() > i && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        long value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Once the value reaches 100000000 further digits are still consumed but ignored, so a
            // long number cannot overflow.
            if (value < 100000000) value = value * 10 + (text[i] - '0');
            ++i;
        }
        parts.push_back(value);
        // A dot continues the number only when a digit follows: "1.2." gives 1, 2, and "1.2 beta"
        // stops after 2.
        if (i + 1 < text.size() && text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            ++i;
        } else {
            break;
        }
    }
    return parts;
}

bool IsNewerVersion(const std::string& published, const std::string& current) {
    const auto latest = VersionNumbers(published);
    const auto mine = VersionNumbers(current);
    if (latest.empty()) return false;
    // Missing parts count as 0. "1.10" against "1.9.0" compares 1 = 1, then 10 > 9, so it is
    // newer. "1.0" against "1" is equal, so it is not newer.
    const std::size_t n = std::max(latest.size(), mine.size());
    for (std::size_t i = 0; i < n; ++i) {
        const long a = i < latest.size() ? latest[i] : 0;
        const long b = i < mine.size() ? mine[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

std::optional<std::string> PublishedVersionLine(const std::string& fileContents) {
    if (fileContents.empty()) return std::nullopt;
    std::string line = fileContents.substr(0, fileContents.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Capped at 39 characters.
    if (line.size() > 39) line.resize(39);
    return line;
}
