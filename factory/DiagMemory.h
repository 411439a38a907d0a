#pragma once
// The drive's data memory, word by word, through its memory window: the address goes to
// one register, the word at it is read or written through the next.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/OperationProgress.h"
#include "drive/DiagRegisters.h"

enum class MemoryType { Word, DWord, Float };
constexpr int kMemoryMaxItems = 128;

// Words one item takes.
inline int MemoryItemWords(MemoryType t) { return t == MemoryType::Word ? 1 : 2; }

struct MemoryReadResult {
    std::vector<uint16_t> words;  // in address order: every word read before a failure
    std::string error;            // empty when every item was read
    OperationEnd end = OperationEnd::Completed;
};

// A word address as typed: hexadecimal ("200" is 0x200), with or without 0x or H, up
// to FFFF; nothing for any other text.
std::optional<uint32_t> ParseMemoryAddress(std::string text);

// Reads `items` items from word address `address`. Refuses (error set, nothing sent) an
// item count outside 1..128 or a range past address 0xFFFF.
MemoryReadResult ReadDataMemory(uint8_t node, uint32_t address, int items, MemoryType type,
                                const OperationProgress& progress = {});

// Rows of the memory grid, header excluded: the item's address (hex4) and its value.
// Word: hex4 or unsigned decimal; DWord: low word first, hex8 or signed decimal; Float:
// the same 32 bits as an IEEE single, six decimals in either format. Only whole items
// are listed.
std::vector<std::pair<std::string, std::string>> MemoryRows(const std::vector<uint16_t>& words, uint32_t address,
                                                            MemoryType type, bool hex);

// Writes `words` (low word first) from `address`. 0 = success; the error says which
// step failed.
[[nodiscard]] int WriteDataMemory(uint8_t node, uint32_t address, const std::vector<uint16_t>& words, std::string& error);

extern const char* const kMemoryAddressFailText;  // "Unable to set drive address memory!"
extern const char* const kMemoryDataFailText;     // "Unable to get data from drive!"
extern const char* const kMemoryWriteFailText;    // "Unable to write data to drive!"
