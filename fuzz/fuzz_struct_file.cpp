// Feeds arbitrary text to tqrctl's commands-structure file reader: an accepted file
// gives a record that writes a file reading back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/IndexTable.h"
#include "model/CommandsStructure.h"
#include "model/ConfigurationFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kConfigFileMaxBytes) return 0;  // refused by the bounded file read
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CommandsStructureRecord base{};
    std::string error;
    const auto content = ParseCommandsStructureFile(text, base, error);
    if (!content) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (content->commandLines < 0 || content->commandLines > 16) std::abort();
    const std::string written = FormatCommandsStructureFile(content->record);
    const auto back = ParseCommandsStructureFile(written, base, error);
    if (!back || !back->hasScales || back->commandLines != 16) std::abort();
    if (FormatCommandsStructureFile(back->record) != written) std::abort();
    return 0;
}
