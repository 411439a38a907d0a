// Feeds arbitrary text to the configuration file reader. A file it accepts and whose
// values fit is applied as loading does; the file then written from the applied values
// must read back, and give the same values again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "model/ConfigurationFile.h"
#include "model/ObjectDictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kConfigFileMaxBytes) return 0;  // the file reader refuses larger files before parsing
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConfigurationFile file;
    std::string why;
    const ConfigFileStatus status = ParseConfigurationText(text, file, &why);
    if (status != ConfigFileStatus::Ok) {
        if (why.empty()) std::abort();  // a refusal always says which line
        return 0;
    }
    for (bool forDrive : {false, true}) {
        if (CheckConfigurationValues(file, forDrive, &why) != ConfigFileStatus::Ok) return 0;
    }
    ClearObjectModel();
    ApplyConfiguration(file);
    const std::string written = FormatConfiguration(file.watch);
    ConfigurationFile back;
    if (ParseConfigurationText(written, back, &why) != ConfigFileStatus::Ok) std::abort();
    ApplyConfiguration(back);
    if (FormatConfiguration(back.watch) != written) std::abort();
    return 0;
}
