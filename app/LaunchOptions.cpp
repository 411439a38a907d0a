/*
 * Reads the link options of the command line into CommSettings fields. ApplyLinkOption checks the
 * value of each option and stores it as a device text, a table index or a node number. It leaves
 * the settings untouched when the value is refused.
 */
#include "app/LaunchOptions.h"

#include <cctype>
#include <charconv>

#include "comm/NetworkPort.h"
#include "comm/Serial.h"

namespace {

// "31", "0x1F" and "1FH" all give 31, and "010" stays decimal 10.
std::optional<long> ParseNumber(std::string text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
        base = 16;
    } else if (text.size() > 1 && (text.back() == 'H' || text.back() == 'h')) {
        text.pop_back();
        base = 16;
    }
    // Refuses an empty number and a leading sign or space, which catches the '-' that from_chars
    // would otherwise accept.
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // The whole text must be consumed within long's range: "12a" and "0x" are refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<int> ParseNodeNumber(const std::string& text) {
    const auto v = ParseNumber(text);
    // "80h" gives 128 and is refused.
    if (!v || *v < 1 || *v > 127) return std::nullopt;
    return int(*v);
}

LinkOptionResult ApplyLinkOption(const std::string& option, const char* value, CommSettings& settings,
                                 std::string& error) {
    if (option != "--port" && option != "--baud" && option != "--format" && option != "--node")
        return LinkOptionResult::NotALinkOption;
    const std::string v = value ? value : "";
    // A value starting with "--" counts as missing, so "--port --baud" reports the missing port
    // instead of taking "--baud" as the device.
    if (!value || v.empty() || v.rfind("--", 0) == 0) {
        error = option + ": a value is missing";
        return LinkOptionResult::Bad;
    }
    if (option == "--port") {
        NetworkAddress address;
        std::string why;
        // Only a text that IsNetworkPort recognises is parsed as an address; any other text is
        // kept as a serial device name.
        if (IsNetworkPort(v) && !ParseNetworkPort(v, address, why)) {
            error = "--port: " + why;
            return LinkOptionResult::Bad;
        }
        settings.SetDevice(v);
    } else if (option == "--baud") {
        int found = -1;
        for (int b = 0; b < kBaudTableSize; ++b)
            if (v == std::to_string(kBaudTable[b])) found = b;
        if (found < 0) {
            error = "--baud: the bit rate must be 9600, 19200, 38400, 57600 or 115200, not " + v;
            return LinkOptionResult::Bad;
        }
        settings.baudIndex = found;
    } else if (option == "--format") {
        int found = -1;
        // Codes 0 to 5 are tried by their format name, and the matching code is stored.
        for (int f = 0; f < 6; ++f)
            if (v == FormatFromCode(f).name) found = f;
        if (found < 0) {
            error = "--format: the character format must be 8N1, 8E1, 8O1, 8N2, 8E2 or 8O2, not " + v;
            return LinkOptionResult::Bad;
        }
        settings.formatCode = found;
    } else {
        const auto node = ParseNodeNumber(v);
        if (!node) {
            error = "--node: the node number must be 1 to 127, not " + v;
            return LinkOptionResult::Bad;
        }
        settings.lastNode = *node;
    }
    return LinkOptionResult::Applied;
}
