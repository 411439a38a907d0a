// Feeds arbitrary text to the CAM text file reader: at most 361 entries, each a single
// word, and every entry the editor takes for a number is finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cam/CamFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> entries = CamTextEntries(text);
    if (entries.size() > std::size_t(kCamTableSize)) std::abort();
    for (const std::string& e : entries) {
        if (e.find_first_of(" \t\r\n") != std::string::npos || e.size() > size) std::abort();
        if (const auto v = ParseCamNumber(e); v && !std::isfinite(*v)) std::abort();
    }
    return 0;
}
