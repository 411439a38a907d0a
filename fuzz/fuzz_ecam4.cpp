// Feeds arbitrary text to the ECAM-4 importer: a failure changes nothing, a success
// writes only finite values cut to a tenth.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cam/CamFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::array<double, kCamTableSize> table;
    table.fill(0.25);  // not a tenth: every entry the import writes shows
    const auto before = table;
    std::optional<UserMessage> message;
    if (ImportEcam4Text(text, table, &message) != 0) {
        if (table != before || !message) std::abort();
        return 0;
    }
    for (double v : table) {
        if (!std::isfinite(v)) std::abort();
        const double tenths = v * 10;
        if (v != 0.25 && std::fabs(tenths - std::round(tenths)) > 1e-6 * std::fmax(1.0, std::fabs(tenths))) std::abort();
    }
    return 0;
}
