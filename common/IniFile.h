#pragma once
// Reading the station's installation settings file, tqrmon.ini in the settings folder:
// "[group]" lines and "key = value" lines (the form Qt's settings files have).
#include <optional>
#include <string>

std::string InstallationSettingsPath();  // <settings folder>/tqrmon.ini

// The value of `key` in `group` of an ini text; nothing when absent. The last of
// repeated keys wins, as Qt's reader does.
std::optional<std::string> IniValue(const std::string& text, const std::string& group, const std::string& key);

// The same from the installation settings file; nothing when the file or key is absent.
std::optional<std::string> InstallationSetting(const std::string& group, const std::string& key);
