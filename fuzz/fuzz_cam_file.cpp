// Feeds arbitrary bytes to the binary CAM file reader: an accepted file must write back
// byte for byte, a refused one must leave the document as it was.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cam/CamFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CamData cam;
    cam.table[3] = 7.5;
    const CamData before = cam;
    if (const auto refused = CamFromFileBytes(bytes, cam)) {
        if (!(cam == before) || refused->text.empty()) std::abort();
        return 0;
    }
    const std::vector<uint8_t> back = CamFileBytes(cam);
    if (back.size() != size || std::string_view(reinterpret_cast<const char*>(back.data()), back.size()) != bytes)
        std::abort();
    // A file the reader took builds a table or refuses cleanly.
    BuildCamTable(cam);
    return 0;
}
