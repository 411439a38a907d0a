/*
 * Routes protocol reads and writes through the handlers attached to register ranges.
 * ForEachSegment cuts a request into pieces that lie either inside one handler or between
 * handlers. Write makes two passes: every segment's check runs first, and values are stored or
 * handed to onWrite only if none refuses. Get, Set and the text helpers touch values_ directly
 * without handlers, and Read and Write do not consult the held_ mask.
 */
#include "sim/RegisterBank.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

RegisterBank::RegisterBank() = default;

bool RegisterBank::HoldsAll(uint16_t first, uint16_t count) const {
    // Counting in 32 bits, first 0xFFFF with count 2 reaches 0x10000 and gives false instead of
    // wrapping to register 0; a count of 0 gives true.
    for (uint32_t r = first; r < uint32_t(first) + count; ++r)
        if (r > 0xFFFF || !held_[r]) return false;
    return true;
}

void RegisterBank::Hold(uint16_t first, uint16_t count, uint16_t value) {
    // A range running past 0xFFFF is cut there.
    for (uint32_t r = first; r < uint32_t(first) + count && r <= 0xFFFF; ++r) {
        held_[r] = true;
        values_[r] = value;
    }
}

void RegisterBank::Release(uint16_t first, uint16_t count) {
    for (uint32_t r = first; r < uint32_t(first) + count && r <= 0xFFFF; ++r) held_[r] = false;
}

uint32_t RegisterBank::Get32(uint16_t reg) const {
    // The uint16_t cast makes register 0xFFFF pair with register 0.
    return uint32_t(values_[reg]) << 16 | values_[uint16_t(reg + 1)];
}

void RegisterBank::Set32(uint16_t reg, uint32_t value) {
    values_[reg] = uint16_t(value >> 16);
    values_[uint16_t(reg + 1)] = uint16_t(value);
}

void RegisterBank::SetText(uint16_t first, uint16_t count, const std::string& text) {
    for (uint16_t i = 0; i < count; ++i) {
        const std::size_t c = 2u * i;
        // Bytes past the text's end are zero, so "ABC" in two registers gives 0x4142 and 0x4300.
        const uint8_t hi = c < text.size() ? uint8_t(text[c]) : 0;
        const uint8_t lo = c + 1 < text.size() ? uint8_t(text[c + 1]) : 0;
        values_[uint16_t(first + i)] = uint16_t(hi << 8 | lo);
    }
    // Keep the text zero-terminated inside the block.
    if (text.size() >= 2u * count && count > 0) values_[uint16_t(first + count - 1)] &= 0xFF00;
}

std::string RegisterBank::GetText(uint16_t first, uint16_t count) const {
    std::string text;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t v = values_[uint16_t(first + i)];
        for (const uint8_t b : {uint8_t(v >> 8), uint8_t(v)}) {
            // Stops at the first zero byte, even in the low half of a register.
            if (b == 0) return text;
            text.push_back(char(b));
        }
    }
    return text;
}

void RegisterBank::AddHandler(RegisterHandler handler) {
    if (handler.last < handler.first) throw std::invalid_argument("register handler range");
    for (const auto& h : handlers_)
        if (handler.first <= h.last && h.first <= handler.last)
            throw std::invalid_argument("register handler ranges overlap");
    // Keeps handlers_ sorted, which ForEachSegment relies on to stop at the first handler beyond
    // the current register.
    auto at = std::lower_bound(handlers_.begin(), handlers_.end(), handler.first,
                               [](const RegisterHandler& h, uint16_t f) { return h.first < f; });
    handlers_.insert(at, std::move(handler));
}

// Calls fn(handler or nullptr, segmentFirst, segmentCount) over [first, first + count)
// in register order, split at handler boundaries.
template <typename Fn>
void RegisterBank::ForEachSegment(uint16_t first, std::size_t count, Fn&& fn) const {
    uint32_t r = first;
    const uint32_t end = uint32_t(first) + count;
    while (r < end) {
        const RegisterHandler* inside = nullptr;
        // With handlers on [10, 11] and [20, 20], a request for 8..22 gives 8-9 without a handler,
        // 10-11, 12-19 without a handler, 20, and 21-22 without a handler.
        uint32_t segmentEnd = end;
        for (const auto& h : handlers_) {
            if (r >= h.first && r <= h.last) {
                inside = &h;
                segmentEnd = std::min<uint32_t>(end, uint32_t(h.last) + 1);
                break;
            }
            if (h.first > r) {
                segmentEnd = std::min<uint32_t>(end, h.first);
                break;
            }
        }
        fn(inside, uint16_t(r), uint16_t(segmentEnd - r));
        r = segmentEnd;
    }
}

void RegisterBank::Read(uint16_t first, uint16_t count, std::vector<uint16_t>& out) {
    ForEachSegment(first, count, [&](const RegisterHandler* h, uint16_t f, uint16_t n) {
        // onRead may refresh values_ before they are copied out below.
        if (h && h->onRead) h->onRead(f, n);
    });
    out.resize(count);
    for (uint16_t i = 0; i < count; ++i) out[i] = values_[uint16_t(first + i)];
}

uint8_t RegisterBank::Write(uint16_t first, RegisterSpan values) {
    uint8_t refused = 0;
    ForEachSegment(first, values.size(), [&](const RegisterHandler* h, uint16_t f, uint16_t n) {
        // After the first refusal, the remaining checks are not called.
        if (!refused && h && h->check) refused = h->check(f, values.subspan(f - first, n));
    });
    if (refused) return refused;
    uint8_t failed = 0;
    ForEachSegment(first, values.size(), [&](const RegisterHandler* h, uint16_t f, uint16_t n) {
        const RegisterSpan part = values.subspan(f - first, n);
        if (h && h->onWrite) {
            // Only the first failing code is kept, and later segments are still written.
            if (const uint8_t e = h->onWrite(f, part); e && !failed) failed = e;
        } else {
            for (uint16_t i = 0; i < n; ++i) values_[uint16_t(f + i)] = part[i];
        }
    });
    return failed;
}

}  // namespace sim
