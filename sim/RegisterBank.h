#pragma once
// The drive's 65536 holding registers, a mask of the ones the drive holds, and the
// behaviour attached to register ranges. A feature of the drive is a handler on its
// range: it may refresh values before a read, refuse a write (exception code) and act
// on a write instead of plain storing. Registers without a handler simply store.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sim {

using RegisterSpan = std::span<const uint16_t>;

struct RegisterHandler {
    uint16_t first = 0;
    uint16_t last = 0;  // inclusive
    // Before the registers [first, first + count) of this range are read.
    std::function<void(uint16_t first, uint16_t count)> onRead;
    // Vets a write of `values` starting at `first` (the part of the request inside the
    // range) before anything of the request is applied: 0 accepts, else an exception
    // code for the whole request.
    std::function<uint8_t(uint16_t first, RegisterSpan values)> check;
    // Applies the write in place of plain storing; returns 0 or an exception code.
    std::function<uint8_t(uint16_t first, RegisterSpan values)> onWrite;
};

class RegisterBank {
public:
    RegisterBank();

    bool Holds(uint16_t reg) const { return held_[reg]; }
    bool HoldsAll(uint16_t first, uint16_t count) const;
    // Holds `count` registers from `first` and sets them to `value`.
    void Hold(uint16_t first, uint16_t count, uint16_t value = 0);
    void Release(uint16_t first, uint16_t count);

    uint16_t Get(uint16_t reg) const { return values_[reg]; }
    void Set(uint16_t reg, uint16_t value) { values_[reg] = value; }
    // Two registers, high word first.
    uint32_t Get32(uint16_t reg) const;
    void Set32(uint16_t reg, uint32_t value);
    // A zero-terminated 8-bit text laid out as the bytes on the wire (first character
    // in the high byte of the first register), padded with zeros to `count` registers.
    void SetText(uint16_t first, uint16_t count, const std::string& text);
    std::string GetText(uint16_t first, uint16_t count) const;

    void AddHandler(RegisterHandler handler);

    // Protocol-level access: runs the handlers. Read fills `out` (count values).
    void Read(uint16_t first, uint16_t count, std::vector<uint16_t>& out);
    // Returns 0 or the exception code of the first handler that refuses or fails.
    uint8_t Write(uint16_t first, RegisterSpan values);

private:
    template <typename Fn>
    void ForEachSegment(uint16_t first, std::size_t count, Fn&& fn) const;

    std::array<uint16_t, 65536> values_{};
    std::bitset<65536> held_;
    std::vector<RegisterHandler> handlers_;  // sorted by first register, no overlaps
};

}  // namespace sim
