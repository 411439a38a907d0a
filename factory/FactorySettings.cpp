#include "factory/FactorySettings.h"

#include <sys/stat.h>

#include "comm/CommSettings.h"
#include "comm/SafeFile.h"

namespace {

struct Field {
    const char* key;
    const char* label;  // as a technician reads it in a message
    std::string FactoryLocations::*member;
    bool isFile;  // a file: its folder must exist
};

constexpr Field kFields[] = {
    {"firmware_root", "firmware folder", &FactoryLocations::firmwareRoot, false},
    {"setup_root", "setup folder", &FactoryLocations::setupRoot, false},
    {"certification_file", "certification file", &FactoryLocations::certificationFile, true},
    {"lots_folder", "lots folder", &FactoryLocations::lotsFolder, false},
    {"end_test_marker", "end-of-test marker", &FactoryLocations::endTestMarker, true},
};

std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string FactoryLocationsPath() { return CommSettingsFolder() + "/TQR_FACTORY.CFG"; }

FactoryLocations ParseFactoryLocations(const std::string& text) {
    FactoryLocations locations;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, equals));
        for (const auto& field : kFields)
            if (key == field.key) locations.*field.member = Trim(line.substr(equals + 1));
    }
    return locations;
}

std::string FormatFactoryLocations(const FactoryLocations& locations) {
    std::string text;
    for (const auto& field : kFields) text += std::string(field.key) + " = " + locations.*field.member + "\n";
    return text;
}

FactoryLocations LoadFactoryLocations(const std::string& path) {
    std::string text, error;
    if (ReadFileBounded(path, {}, text, error) != ReadFileStatus::Ok) return {};
    return ParseFactoryLocations(text);
}

bool SaveFactoryLocations(const FactoryLocations& locations, std::string& error, const std::string& path) {
    ::mkdir(FolderOf(path).c_str(), 0777);
    return SaveFileSafely(path, FormatFactoryLocations(locations), error);
}

std::optional<std::string> CheckFactoryLocations(const FactoryLocations& locations) {
    for (const auto& field : kFields) {
        const std::string& value = locations.*field.member;
        if (value.empty()) return "The " + std::string(field.label) + " is not set (" + field.key + " in " +
                                  FactoryLocationsPath() + ")!";
        const std::string folder = field.isFile ? FolderOf(value) : value;
        if (!IsFolder(folder)) return "The " + std::string(field.label) + " is not reachable: " + folder + " does not exist!";
    }
    return std::nullopt;
}
