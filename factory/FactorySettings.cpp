/*
 * Reads the station's factory locations from the [factory] group of the installation settings text
 * and checks that each is set and reachable. kFields ties each key to its FactoryLocations member,
 * its label for messages and whether it names a file. Parsing and checking walk the same five
 * entries in the same order.
 */
#include "factory/FactorySettings.h"

#include <filesystem>

#include "common/IniFile.h"
#include "common/SafeFile.h"

namespace {

constexpr const char* kGroup = "factory";

struct LocationField {
    const char* key;
    const char* label;  // as a technician reads it in a message
    std::string FactoryLocations::*member;
    bool isFile;  // a file: its folder must exist
};

constexpr LocationField kFields[] = {
    {"firmware_root", "firmware folder", &FactoryLocations::firmwareRoot, false},
    {"setup_root", "setup folder", &FactoryLocations::setupRoot, false},
    {"certification_file", "certification file", &FactoryLocations::certificationFile, true},
    {"lots_folder", "lots folder", &FactoryLocations::lotsFolder, false},
    {"end_test_marker", "end-of-test marker", &FactoryLocations::endTestMarker, true},
};

// Gives the folder part of a path: "/a/b.txt" gives "/a", "/b.txt" gives "/" and "b.txt" gives
// ".".
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FactoryLocations ParseFactoryLocations(const std::string& iniText) {
    FactoryLocations locations;
    for (const auto& field : kFields)
        locations.*field.member = IniValue(iniText, kGroup, field.key).value_or(std::string());
    return locations;
}

FactoryLocations LoadFactoryLocations() {
    std::string text, error;
    // Any read result other than Ok gives all-empty locations, which the check then reports as the
    // firmware folder not being set.
    if (ReadFileBounded(InstallationSettingsPath(), {}, text, error) != ReadFileStatus::Ok) return {};
    return ParseFactoryLocations(text);
}

std::optional<std::string> CheckFactoryLocations(const FactoryLocations& locations) {
    for (const auto& field : kFields) {
        const std::string& value = locations.*field.member;
        if (value.empty())
            return "The " + std::string(field.label) + " is not set (" + field.key + " in the [" + kGroup + "] group of " +
                   InstallationSettingsPath() + ")!";
        // For a file, only its folder must exist. The first failing entry in table order gives the
        // message.
        const std::string folder = field.isFile ? FolderOf(value) : value;
        if (!IsFolder(folder)) return "The " + std::string(field.label) + " is not reachable: " + folder + " does not exist!";
    }
    return std::nullopt;
}
