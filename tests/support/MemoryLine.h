#pragma once
// A serial line in memory with its own clock, for the engine (ModbusEngine on a
// SerialLine): the bytes the drive sends arrive one by one, each after its pause, and a
// wait for a byte that never comes costs time on the line's clock only. Header-only and
// free of GoogleTest: the fuzzers use it too.
//
//   MemoryLine line;
//   line.answer = [&](MemoryLine& l, const std::vector<uint8_t>& request) { l.Arrive(reply); };
//   LinkState link;
//   ModbusEngine engine(line, link);
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "comm/Serial.h"

class MemoryLine : public SerialLine {
public:
    MemoryLine() = default;
    // Bytes on the line from the start, whatever is written.
    MemoryLine(const uint8_t* data, std::size_t size) { Arrive(std::vector<uint8_t>(data, data + size)); }

    // `bytes` arrive after what is already on the way: the first of them `pauseUs` after
    // the byte before it, the others byteUs apart.
    void Arrive(const std::vector<uint8_t>& bytes, int64_t pauseUs = 0) {
        for (std::size_t i = 0; i < bytes.size(); ++i) incoming_.push_back({bytes[i], i == 0 ? pauseUs : 0});
    }
    // The bytes still to arrive are gone (a drive that starts its answer afresh).
    void Clear() { incoming_.clear(); }
    // Called for every request written, to make the drive's answer arrive.
    std::function<void(MemoryLine&, const std::vector<uint8_t>&)> answer;
    std::vector<std::vector<uint8_t>> written;  // every request, in order
    int64_t byteUs = 100;                       // each byte's time on the line

    bool Write(const uint8_t* bytes, std::size_t count) override {
        written.emplace_back(bytes, bytes + count);
        if (answer) answer(*this, written.back());
        return true;
    }
    int ReadSome(uint8_t* buffer, std::size_t count, int maxWaitMs) override {
        const int64_t waitUs = int64_t(maxWaitMs < 0 ? 50 : maxWaitMs) * 1000;
        if (incoming_.empty() || count == 0) {
            nowUs_ += waitUs;
            return 0;
        }
        Byte& next = incoming_.front();
        if (next.pauseUs > waitUs) {  // still on its way when the wait ends
            next.pauseUs -= waitUs;
            nowUs_ += waitUs;
            return 0;
        }
        nowUs_ += next.pauseUs + byteUs;
        buffer[0] = next.value;
        incoming_.pop_front();
        return 1;
    }
    // Nothing is dropped: a drive's bytes are put on the line when it hears the request.
    bool PurgeRx() override { return true; }
    void DelaymSec(uint32_t ms) const override { nowUs_ += int64_t(ms) * 1000; }
    int64_t NowUs() const override { return nowUs_; }

private:
    struct Byte {
        uint8_t value;
        int64_t pauseUs;
    };
    std::deque<Byte> incoming_;
    mutable int64_t nowUs_ = 0;
};
