#pragma once
// The drive's non-volatile memory kept in a text file: the stored configuration
// ("save") and the custom defaults ("ATOR" on custom-defaults firmware), each a set of
// register values. Lines: the header, then "stored RRRR VVVV" and "custom RRRR VVVV"
// (hexadecimal register and value). Written to a temporary file and renamed, so a
// crash never leaves half a file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sim {

using RegisterSnapshot = std::map<uint16_t, uint16_t>;

struct DriveNonVolatile {
    std::optional<RegisterSnapshot> stored;
    std::optional<RegisterSnapshot> custom;
};

constexpr const char* kStateFileHeader = "TQR VIRTUAL DRIVE STATE 1";

// A missing file gives an empty memory and true. A file that is not a state file, or a
// malformed line, gives false with the reason in `error`.
bool LoadDriveState(const std::string& path, DriveNonVolatile& memory, std::string& error);
bool SaveDriveState(const std::string& path, const DriveNonVolatile& memory, std::string& error);

}  // namespace sim
