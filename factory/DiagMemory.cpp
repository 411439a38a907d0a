/*
 * Reads and writes the drive's data memory one word at a time through its memory window: each
 * word's address goes to the address register, then the word itself is read or written through the
 * data register. ReadDataMemory and WriteDataMemory check the range before sending anything, hold
 * the link busy for the whole loop and stop at the first failed step. MemoryRows turns the words
 * read into grid rows, and ParseMemoryAddress turns typed text into a start address.
 */
#include "factory/DiagMemory.h"

#include <cstdio>
#include <cstring>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "factory/DiagBlocks.h"

const char* const kMemoryAddressFailText = "Unable to set drive address memory!";
const char* const kMemoryDataFailText = "Unable to get data from drive!";
const char* const kMemoryWriteFailText = "Unable to write data to drive!";

namespace {

// The last word may sit at 0xFFFF: address 0xFFFE takes 2 words but not 3; zero words is refused.
bool RangeFits(uint32_t address, std::size_t words) { return words > 0 && address + words <= 0x10000u; }

int SetAddress(uint8_t node, uint32_t address) {
    const uint32_t a = address;
    return WriteObject(node, drive::kRegMemoryAddress, 1, &a);
}

}  // namespace

std::optional<uint32_t> ParseMemoryAddress(std::string text) {
    // A bare "0x" is not stripped, so its 'x' then fails the hex-digit check.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.erase(0, 2);
    else if (!text.empty() && (text.back() == 'h' || text.back() == 'H'))
        text.pop_back();
    // At most four hex digits, so the value stays within 0xFFFF and stoul always gets valid input.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return uint32_t(std::stoul(text, nullptr, 16));
}

MemoryReadResult ReadDataMemory(uint8_t node, uint32_t address, int items, MemoryType type,
                                const OperationProgress& progress) {
    MemoryReadResult r;
    // Counts words, not items: 128 floats are 256 words.
    const int total = items * MemoryItemWords(type);
    if (items < 1 || items > kMemoryMaxItems || !RangeFits(address, std::size_t(total))) {
        r.error = "Not a valid memory range!";
        return r;
    }
    LinkBusyGuard busy;
    for (int w = 0; w < total; ++w) {
        // Progress advances per word; on cancel the words read so far are still returned.
        if (!progress.Step(w, total, "")) {
            r.end = OperationEnd::Cancelled;
            return r;
        }
        if (SetAddress(node, address + uint32_t(w)) != 0) {
            r.error = kMemoryAddressFailText;
            break;
        }
        if (ReadObject(node, drive::kRegMemoryData, 1) != 0) {
            r.error = kMemoryDataFailText;
            break;
        }
        r.words.push_back(uint16_t(Link().lastValue));
    }
    // A failure ends as Completed with the error set unless the link also seems dead.
    if (!r.error.empty() && LinkSeemsDead(Link())) r.end = OperationEnd::ConnectionLost;
    return r;
}

std::vector<std::pair<std::string, std::string>> MemoryRows(const std::vector<uint16_t>& words, uint32_t address,
                                                            MemoryType type, bool hex) {
    std::vector<std::pair<std::string, std::string>> rows;
    const std::size_t step = std::size_t(MemoryItemWords(type));
    char a[16], v[64];
    // A trailing half item of a DWord or Float read is not listed.
    for (std::size_t i = 0; i + step <= words.size(); i += step) {
        // i counts words, so DWord and Float row addresses step by 2.
        std::snprintf(a, sizeof a, "%04X", unsigned((address + i) & 0xFFFFu));
        if (type == MemoryType::Word) {
            std::snprintf(v, sizeof v, hex ? "%04X" : "%u", unsigned(words[i]));
        } else {
            // The word at the lower address is the low half.
            const uint32_t bits = uint32_t(words[i]) | uint32_t(words[i + 1]) << 16;
            if (type == MemoryType::DWord) {
                if (hex)
                    std::snprintf(v, sizeof v, "%08X", unsigned(bits));
                else
                    std::snprintf(v, sizeof v, "%d", int(int32_t(bits)));
            } else {
                float f;
                std::memcpy(&f, &bits, 4);
                std::snprintf(v, sizeof v, "%s", FixedText(f, 6).c_str());
            }
        }
        rows.emplace_back(a, v);
    }
    return rows;
}

int WriteDataMemory(uint8_t node, uint32_t address, const std::vector<uint16_t>& words, std::string& error) {
    if (!RangeFits(address, words.size())) {
        error = "Not a valid memory range!";
        return 1;
    }
    LinkBusyGuard busy;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (SetAddress(node, address + uint32_t(i)) != 0) {
            error = kMemoryAddressFailText;
            return 1;
        }
        // Widened because WriteObject takes 32-bit values.
        const uint32_t w = words[i];
        if (WriteObject(node, drive::kRegMemoryData, 1, &w) != 0) {
            error = kMemoryWriteFailText;
            return 1;
        }
    }
    return 0;
}
