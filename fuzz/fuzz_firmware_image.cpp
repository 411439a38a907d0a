// Feeds arbitrary bytes to the firmware image reader, as the file's contents: only a
// file of exactly the image's size is taken, byte for byte, with its last word as the
// checksum; anything else leaves no image behind. The same bytes serve as a file name
// and a drive's texts for the checks made before a run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static FirmwareImage image;  // 57 KB: kept between inputs, as the window keeps its own
    // Leftovers of an earlier load must be cleared (marked at a few places: filling and
    // checking all 57 KB for every input would cost more than the reader itself).
    const std::size_t marks[] = {0, size % drive::kFirmwareFileBytes, drive::kFirmwareFileBytes - 1};
    for (std::size_t at : marks) image.bytes[at] = 0xA5;
    image.lastWordIndex = 7;
    const FirmwareLoad load = TakeFirmwareImage({data, size}, image);
    if (size == drive::kFirmwareFileBytes) {
        if (load != FirmwareLoad::Ok || !image.Loaded() || image.lastWordIndex != drive::kFirmwareImageWords - 1)
            std::abort();
        if (std::memcmp(image.bytes.data(), data, size) != 0) std::abort();
        if (image.ChecksumWord() != uint16_t(data[size - 2] | data[size - 1] << 8)) std::abort();
        (void)drive::FirmwareChecksum({image.bytes.data(), drive::kFirmwareImageBytes});
        if (ChecksumText(image.ChecksumWord()).size() != 4) std::abort();
    } else {
        if (load != FirmwareLoad::WrongSize || image.Loaded()) std::abort();
        for (std::size_t at : marks)
            if (image.bytes[at] != 0) std::abort();
    }
    // A file name and the drive's texts: the name check compares the first 7 characters.
    const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 96));
    const std::size_t cut = text.find('\0');
    const std::string name = text.substr(0, cut);
    const std::string drive = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    const bool suits = FirmwareNameSuitsDrive("/firmware/" + name, drive);
    const std::string file = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    if (suits && file.substr(0, 7) != drive.substr(0, 7)) std::abort();
    const int filter = FirmwareFilterIndex(drive);
    if (filter < 0 || filter >= int(std::size(kFirmwareFilters))) std::abort();
    return 0;
}
