/*
 * Applies and parses fault plans. Take walks the plan's faults in order for one request and merges
 * those that fire into a single FaultEffect. A register fault fires when its register lies in the
 * request's range; a rate fault fires on a draw from the plan's generator. The same generator also
 * makes the noise bytes and the split draw, so a run's outcome depends on the seed and on the
 * order of the faults. Parsing strips a trailing count with SplitCount, then splits off the
 * register or percent, and reads the kind and argument with ParseKind against kKindForms.
 */
#include "sim/FaultPlan.h"

#include <cctype>
#include <cstdlib>

namespace sim {

FaultEffect FaultPlan::Take(uint16_t first, uint16_t count) {
    FaultEffect effect;
    // A count of 0 is taken as one register, so first 0x10 with count 0 gives end 0x11; 32 bits
    // keep 0xFFFF + count from wrapping.
    const uint32_t end = uint32_t(first) + (count ? count : 1);
    for (auto& f : faults_) {
        // A fault reaches 0 only by spending a positive count; -1 is never decremented, so it
        // fires without end.
        if (f.count == 0) continue;
        if (f.reg) {
            if (*f.reg < first || *f.reg >= end) continue;
        } else if (f.percent < 100) {
            // Maps the draw into [0, 1); a fault at 100% takes no draw and uses up no random
            // number.
            const double draw = double(random_() - random_.min()) / (double(random_.max() - random_.min()) + 1.0);
            if (draw * 100.0 >= f.percent) continue;
        }
        // Skips are spent before the count, and a rate fault spends one only on a request its draw
        // picked.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.count > 0) --f.count;
        // When several faults apply, the last truncate, exception, othernode or split wins, delays
        // add up and noise bytes append.
        effect.applied |= 1u << unsigned(f.kind);
        switch (f.kind) {
            case FaultKind::NoReply: effect.noReply = true; break;
            case FaultKind::LostReply: effect.lostReply = true; break;
            case FaultKind::BadCrc: effect.badCrc = true; break;
            case FaultKind::Truncate: effect.truncateTo = f.arg; break;
            case FaultKind::Exception: effect.exception = uint8_t(f.arg); break;
            case FaultKind::Delay: effect.delayMs += f.arg; break;
            case FaultKind::Echo: effect.echo = true; break;
            case FaultKind::OtherNode: effect.otherNode = f.arg; break;
            case FaultKind::Noise:
                for (int i = 0; i < f.arg; ++i) effect.noise.push_back(uint8_t(random_()));
                break;
            case FaultKind::Split:
                effect.splitPauseMs = f.arg;
                effect.splitDraw = uint32_t(random_());
                break;
        }
    }
    return effect;
}

namespace {

struct KindForm {
    const char* name;
    FaultKind kind;
    bool needsArg;
    bool allowsArg;
};
constexpr KindForm kKindForms[] = {
    {"noreply", FaultKind::NoReply, false, false},   {"badcrc", FaultKind::BadCrc, false, false},
    {"truncate", FaultKind::Truncate, true, true},   {"exception", FaultKind::Exception, true, true},
    {"delay", FaultKind::Delay, true, true},         {"echo", FaultKind::Echo, false, false},
    {"othernode", FaultKind::OtherNode, false, true}, {"noise", FaultKind::Noise, true, true},
    {"split", FaultKind::Split, true, true},         {"lostreply", FaultKind::LostReply, false, false},
};

// Base 0 reads "0x" as hexadecimal, a leading 0 as octal, and otherwise decimal; any trailing
// character refuses.
bool ParseNumber(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return end && *end == '\0';
}

// "KIND" or "KIND:ARG".
bool ParseKind(const std::string& text, Fault& fault) {
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    long arg = 0;
    const bool hasArg = colon != std::string::npos;
    if (hasArg && !ParseNumber(text.substr(colon + 1), arg)) return false;
    for (const auto& k : kKindForms) {
        if (name != k.name) continue;
        // An argument given to a kind that takes none, or missing where one is needed, refuses the
        // form; othernode without one keeps arg 0.
        if (hasArg ? !k.allowsArg : k.needsArg) return false;
        if (arg < 0 || arg > 100000) return false;
        // Noise is at most a frame's worth of bytes.
        if (k.kind == FaultKind::Noise && (arg < 1 || arg > 255)) return false;
        fault.kind = k.kind;
        fault.arg = int(arg);
        return true;
    }
    return false;
}

// Splits off a trailing "xCOUNT". The 'x' of a "0x" prefix (after '@' or ':') is not one.
bool SplitCount(std::string& text, Fault& fault) {
    // For "noreply@0x10x3", the last 'x' follows "1" and "0", so "3" becomes the count; in
    // "noreply@0x10", the 'x' follows "@0" and is the hex prefix.
    const auto x = text.rfind('x');
    if (x == std::string::npos || x + 1 >= text.size()) return true;
    for (std::size_t i = x + 1; i < text.size(); ++i)
        if (!std::isdigit(uint8_t(text[i]))) return true;
    const bool hexPrefix = x >= 1 && text[x - 1] == '0' && (x == 1 || text[x - 2] == '@' || text[x - 2] == ':');
    if (hexPrefix) return true;
    long count = 0;
    // A count of 0 refuses the whole form; base 0 reads "x010" as octal 8, and "x09" is refused.
    if (!ParseNumber(text.substr(x + 1), count) || count <= 0) return false;
    fault.count = int(count);
    // Drops "xCOUNT" so the register or percent parses alone.
    text.erase(x);
    return true;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
    for (const auto& k : kKindForms)
        if (k.kind == kind) return k.name;
    // Returned for a kind that has no entry in the table.
    return "?";
}

std::optional<Fault> ParseRegisterFault(const std::string& form) {
    Fault fault;
    std::string text = form;
    // The count comes off first, or "@16x3" would be read as the register "16x3".
    if (!SplitCount(text, fault)) return std::nullopt;
    const auto at = text.find('@');
    if (at == std::string::npos) return std::nullopt;
    long reg = 0;
    if (!ParseNumber(text.substr(at + 1), reg) || reg < 0 || reg > 0xFFFF) return std::nullopt;
    if (!ParseKind(text.substr(0, at), fault)) return std::nullopt;
    fault.reg = uint16_t(reg);
    return fault;
}

std::optional<Fault> ParseRateFault(const std::string& form) {
    Fault fault;
    std::string text = form;
    if (!SplitCount(text, fault)) return std::nullopt;
    // The last colon starts the percent, so "exception:3:50" gives the kind "exception:3" at 50%.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string percentText = text.substr(colon + 1);
    char* end = nullptr;
    const double percent = percentText.empty() ? 0 : std::strtod(percentText.c_str(), &end);
    // The comparisons also refuse NaN; only values above 0 up to 100 pass.
    if (percentText.empty() || !end || *end != '\0' || !(percent > 0 && percent <= 100)) return std::nullopt;
    if (!ParseKind(text.substr(0, colon), fault)) return std::nullopt;
    fault.percent = percent;
    return fault;
}

}  // namespace sim
