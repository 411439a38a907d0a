/*
 * Looks up one value in a Qt-style ini text, either one that is given or the installation settings
 * file read under the default read limits. IniValue scans the text line by line and overwrites its
 * result at each matching key of the group, so the last repeat wins.
 */
#include "common/IniFile.h"

#include "common/Platform.h"
#include "common/SafeFile.h"
#include "common/Text.h"

namespace {

// Qt writes a value with special characters in double quotes.
std::string Unquote(const std::string& value) {
    // A lone '"' stays as it is, and '""' gives an empty value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::string InstallationSettingsPath() { return platform::SettingsFolder() + "/tqrmon.ini"; }

std::optional<std::string> IniValue(const std::string& text, const std::string& group, const std::string& key) {
    std::optional<std::string> value;
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(start, end - start), " \t\r");
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // Every bracket line decides membership again, so a group that appears twice is
            // searched in both places. The header must match exactly, with no spaces inside the
            // brackets.
            inGroup = line == "[" + group + "]";
            continue;
        }
        const auto equals = line.find('=');
        // A line inside the group that has no '=' is passed over.
        if (inGroup && equals != std::string::npos && Trim(line.substr(0, equals), " \t\r") == key)
            value = Unquote(Trim(line.substr(equals + 1), " \t\r"));
    }
    return value;
}

std::optional<std::string> InstallationSetting(const std::string& group, const std::string& key) {
    std::string text, error;
    if (ReadFileBounded(InstallationSettingsPath(), {}, text, error) != ReadFileStatus::Ok) return std::nullopt;
    return IniValue(text, group, key);
}
