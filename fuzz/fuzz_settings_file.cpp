// Feeds arbitrary bytes to the settings record reader (TQR_MOD.CFG): whatever the
// record holds, what the program takes from it stays within bounds, and the record
// written back reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/CommSettings.h"
#include "comm/Serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CommSettings s;
    DecodeCommSettings(data, size, s);
    const uint32_t baud = s.BaudRate();
    bool known = false;
    for (uint32_t b : kBaudTable) known = known || b == baud;
    if (!known) std::abort();
    if (std::strlen(FormatFromCode(s.formatCode).name) != 3) std::abort();
    for (const auto* field : {&s.firmwareFolder, &s.saveConfigFolder, &s.openConfigFolder})
        if (CommSettings::Folder(*field).size() > field->size()) std::abort();
    (void)s.DevicePath();

    const auto raw = EncodeCommSettings(s);
    if (size >= kCommSettingsSize && std::memcmp(raw.data(), data, kCommSettingsSize) != 0) std::abort();
    CommSettings again;
    DecodeCommSettings(raw.data(), raw.size(), again);
    if (EncodeCommSettings(again) != raw) std::abort();
    return 0;
}
