#pragma once
// The tool's own version and the comparison with the release the maker publishes.
#include <optional>
#include <string>
#include <vector>

// The full version as built: the project version as release, then the build number
// ("0.1.0.0").
std::string FullToolVersion();

// "1.5.3.27" -> release "1.5.3", build "27". A text without a dot is all release.
struct VersionTexts {
    std::string release;
    std::string build;
};
VersionTexts SplitVersion(const std::string& full);

// The release the tool reports as ToolVersion (the full version without its last part).
std::string ToolVersion();

// The dot-separated numbers at the start of a text ("1.10.0 beta" -> 1, 10, 0).
// Empty when the text does not begin with a number.
std::vector<long> VersionNumbers(const std::string& text);

// True when `published` is a newer release than `current`, comparing part by part as
// numbers (1.10.0 is newer than 1.9.0; a missing part counts as 0). A published text
// that does not begin with a number is never newer.
bool IsNewerVersion(const std::string& published, const std::string& current);

// The first line of the published version file, at most 39 characters, without its
// line end. Nothing when the file is empty.
std::optional<std::string> PublishedVersionLine(const std::string& fileContents);
