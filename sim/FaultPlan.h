#pragma once
// Faults the virtual drive injects into its answers, per register or at a rate, each
// for a number of requests. A fault on a register applies to every request addressed
// to the drive whose register range contains it.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind {
    NoReply,    // stay silent
    BadCrc,     // reply with a corrupted CRC
    Truncate,   // send only the first `arg` bytes of the reply
    Exception,  // answer with exception code `arg` instead of the normal reply
    Delay,      // wait `arg` ms more before replying
    Echo,       // first echo the request bytes, as a half-duplex line does
    OtherNode,  // reply as node `arg` (0: the drive's node + 1)
    Noise,      // `arg` random bytes on the line right before the reply
    Split,      // the reply in two parts with a pause of `arg` ms between them
    LostReply,  // carry the request out, then stay silent (the reply was lost on the line)
};
constexpr int kFaultKinds = int(FaultKind::LostReply) + 1;

struct Fault {
    FaultKind kind = FaultKind::NoReply;
    int arg = 0;
    std::optional<uint16_t> reg;  // applies to requests touching this register...
    double percent = 100;         // ...or, without a register, to this share of requests
    int count = -1;               // times left to apply; -1 = without end
    int skip = 0;                 // requests it would apply to that pass untouched first
};

// Shorthands: a fault on requests touching `reg`, or on `percent` % of the requests.
inline Fault FaultOn(FaultKind kind, uint16_t reg, int count = -1, int arg = 0) {
    Fault f;
    f.kind = kind;
    f.arg = arg;
    f.reg = reg;
    f.count = count;
    return f;
}
inline Fault FaultAtRate(FaultKind kind, double percent, int count = -1, int arg = 0) {
    Fault f;
    f.kind = kind;
    f.arg = arg;
    f.percent = percent;
    f.count = count;
    return f;
}

// What the faults do to one answer.
struct FaultEffect {
    bool noReply = false;
    bool lostReply = false;
    bool badCrc = false;
    int truncateTo = -1;
    uint8_t exception = 0;
    int delayMs = 0;
    bool echo = false;
    int otherNode = -1;  // -1: none; 0: own node + 1
    std::vector<uint8_t> noise;  // bytes sent before the reply
    int splitPauseMs = -1;       // -1: the reply goes out whole
    uint32_t splitDraw = 0;      // picks where the reply is split
    uint32_t applied = 0;        // bit n set: a fault of FaultKind n applied

    bool Has(FaultKind kind) const { return applied & (1u << unsigned(kind)); }
    bool Any() const { return applied != 0; }
};

// The form's name of a kind ("noreply", "split", ...).
const char* FaultKindName(FaultKind kind);

class FaultPlan {
public:
    void Add(const Fault& fault) { faults_.push_back(fault); }
    void Clear() { faults_.clear(); }
    bool Empty() const { return faults_.empty(); }
    const std::vector<Fault>& Faults() const { return faults_; }
    void Seed(uint32_t seed) { random_.seed(seed); }

    // Picks the faults for a request on [first, first + count) and spends one use of
    // each of them.
    FaultEffect Take(uint16_t first, uint16_t count);

private:
    std::vector<Fault> faults_;
    std::minstd_rand random_{12345};
};

// Parses "KIND[:ARG]@REG[xCOUNT]" (on a register) and "KIND[:ARG]:PERCENT[xCOUNT]" (at a
// rate; PERCENT may have decimals, above 0 up to 100). KIND: noreply, badcrc, truncate:N,
// exception:CODE, delay:MS, echo, othernode[:NODE], noise:N, split:MS, lostreply. REG accepts
// 0x-hexadecimal or decimal. Returns nothing on a bad form.
std::optional<Fault> ParseRegisterFault(const std::string& text);
std::optional<Fault> ParseRateFault(const std::string& text);

}  // namespace sim
