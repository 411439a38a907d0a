/*
 * Runs a long random mix of Modbus reads and writes through ModbusEngine against a simulated drive
 * that injects faults, and records in a SoakReport every result that disagrees with what the drive
 * really holds. RunFaultSoak builds a Soak, whose Run starts a SimBus with one drive, reserves and
 * seeds a register block, installs the faults and opens the engine on the bus's slave path. For
 * each exchange, One picks a random request, runs it, waits in HearAll until the drive has logged
 * every request sent, and then compares the engine's counters and values with the drive. The
 * drive, engine and link pointers that One and its helpers use point at objects on Run's stack, so
 * they hold only while Run is active. FormatSoakReport turns the finished report into text lines.
 */
#include "tests/support/FaultSoak.h"

#include <cstdio>
#include <random>

#include "comm/Modbus.h"
#include "common/Clock.h"
#include "sim/SimBus.h"

namespace {

constexpr uint8_t kNode = 1;
constexpr uint16_t kFirstRegister = 0x7000;  // a block the drive does not otherwise hold
constexpr int kRegisters = 64;
constexpr int kMaxBlock = 32;                 // longest read or write of the mix
// The low 10 bits of a value carry the generation and the bits above carry the offset; 64 offsets
// need 6 bits, so offset and generation together fill the 16 bits exactly.
constexpr int kGenerationBits = 10;
// HearAll waits at most this long, 3 s, for the drive to log every request of one exchange.
constexpr int64_t kHearAllLimitUs = 3'000'000;
constexpr std::size_t kMaxSamples = 8;

// A register's value: its place in the block and the generation of its last write.
uint16_t ValueOf(int offset, uint32_t generation) {
    // Example: offset 5 at generation 3 gives 5 << 10 | 3 = 0x1403. The generation is taken modulo
    // 1024, so the value repeats only after 1024 writes to the same register.
    return uint16_t(offset << kGenerationBits | (generation & ((1u << kGenerationBits) - 1)));
}

enum class Op { Read, Write16, Write6 };

struct Exchange {
    Op op = Op::Read;
    int offset = 0;
    int count = 1;
};

// Of 100 rolls, 60 are reads (25 single, 20 pairs, 15 blocks) and 40 are writes (10 single, 8
// pairs and 8 blocks by function 16, and 14 by function 6). Block sizes are 3 + (0..29), which is
// 3 to kMaxBlock.
Exchange Pick(std::mt19937& random) {
    Exchange e;
    const int roll = int(random() % 100);
    if (roll < 25) {
        e.count = 1;
    } else if (roll < 45) {
        e.count = 2;
    } else if (roll < 60) {
        e.count = 3 + int(random() % (kMaxBlock - 2));
    } else if (roll < 70) {
        e.op = Op::Write16;
        e.count = 1;
    } else if (roll < 78) {
        e.op = Op::Write16;
        e.count = 2;
    } else if (roll < 86) {
        e.op = Op::Write16;
        e.count = 3 + int(random() % (kMaxBlock - 2));
    } else {
        e.op = Op::Write6;
        e.count = 1;
    }
    // The offset is chosen so that offset + count never exceeds kRegisters. For example, count 32
    // allows offsets 0 to 32.
    e.offset = int(random() % uint32_t(kRegisters - e.count + 1));
    return e;
}

// Request and reply lengths of an exchange on the wire.
int RequestBytes(const Exchange& e) { return e.op == Op::Write16 ? 9 + 2 * e.count : 8; }
// A read of n registers is answered with 5 + 2n bytes, and every write is answered with 8. For
// example, a read of 2 costs 8 request bytes and 9 reply bytes.
int ReplyBytes(const Exchange& e) { return e.op == Op::Read ? 5 + 2 * e.count : 8; }

// A request with several faults adds to several kinds, but it adds only once to faultedRequests. A
// delay at or past the response time-out counts as Late, and a split pause at or past the
// inter-character time-out counts as SplitLong.
void Count(SoakReport& r, const sim::LoggedRequest& request, const SoakOptions& o) {
    using K = sim::FaultKind;
    const sim::FaultEffect& f = request.fault;
    if (!f.Any()) return;
    ++r.faultedRequests;
    auto add = [&](SoakFault kind) { ++r.faults[std::size_t(kind)]; };
    if (f.Has(K::NoReply)) add(SoakFault::NoReply);
    if (f.Has(K::BadCrc)) add(SoakFault::BadCrc);
    if (f.Has(K::Truncate)) add(SoakFault::Truncate);
    if (f.Has(K::Exception)) add(SoakFault::Exception);
    if (f.Has(K::OtherNode)) add(SoakFault::OtherNode);
    if (f.Has(K::Echo)) add(SoakFault::Echo);
    if (f.Has(K::Delay)) add(f.delayMs >= o.responseTimeoutMs ? SoakFault::Late : SoakFault::Delay);
    if (f.Has(K::Noise)) add(SoakFault::Noise);
    if (f.Has(K::Split)) add(f.splitPauseMs >= o.interCharTimeoutMs ? SoakFault::SplitLong : SoakFault::SplitShort);
}

class Soak {
public:
    Soak(const SoakOptions& options, SoakReport& report) : o_(options), r_(report), random_(options.seed) {}

    // The run stops with r_.error set if any register of the block is already held by the drive.
    // Otherwise every register starts at generation 0.
    void Run() {
        sim::SimBusOptions busOptions;
        busOptions.wireTiming = o_.wireTiming;
        sim::SimBus bus(busOptions);
        sim::DriveSettings settings;
        settings.node = kNode;
        settings.baud = o_.baud;
        drive_ = &bus.AddDrive(settings);
        for (int i = 0; i < kRegisters; ++i) {
            if (drive_->Holds(uint16_t(kFirstRegister + i))) {
                r_.error = "the soak's register block is in use by the drive";
                return;
            }
        }
        drive_->Hold(kFirstRegister, kRegisters);
        for (int i = 0; i < kRegisters; ++i) drive_->SetRegister(uint16_t(kFirstRegister + i), ValueOf(i, 0));
        generation_.assign(kRegisters, 0);
        // With no faults given, the standard set is used at 5 % of the requests in all.
        const auto faults = o_.faults.empty()
                                ? StandardSoakFaults(5, o_.responseTimeoutMs, o_.interCharTimeoutMs)
                                : o_.faults;
        for (const auto& f : faults) drive_->AddFault(f);
        drive_->SeedFaults(o_.seed);
        if (!bus.Start(r_.error)) return;

        TSerial port;
        LinkState link;
        link.interCharTimeoutMs = o_.interCharTimeoutMs;
        link.responseTimeoutMs = o_.responseTimeoutMs;
        ModbusEngine engine(port, link);
        engine.timing.settleQuietMs = o_.settleQuietMs;
        // Settling off means every guard against late replies off, the count included.
        if (o_.settleQuietMs == 0) engine.timing.lateAnswerHorizon = 0;
        // The engine is stored in engine_ only after the port opens, and the traffic log is
        // attached before link_ is set. This is because One writes exchange markers through
        // link_->logFile.
        if (engine.OpenPort(bus.SlavePath(), o_.baud, 0) != 0) {
            r_.error = "cannot open " + bus.SlavePath() + ": " + port.LastErrorText();
            return;
        }
        engine_ = &engine;
        if (!o_.trafficLog.empty() && !engine.OpenTrafficLog(o_.trafficLog)) {
            r_.error = "cannot create " + o_.trafficLog;
            return;
        }
        link_ = &link;
        // Each character takes 10 bit times (start bit, 8 data bits, stop bit). At 57600 baud that
        // is about 173.6 µs.
        const double charSeconds = 10.0 / o_.baud;
        const int64_t start = clk::NowUs();
        for (int i = 0; i < o_.exchanges; ++i) {
            const Exchange e = Pick(random_);
            One(e);
            // The clean-wire estimate adds the request and reply bytes plus 7 more character
            // times, then the engine's reply pause. For example, a single read at 57600 baud takes
            // (8 + 7 + 7) × 173.6 µs ≈ 3.82 ms plus the pause.
            r_.wireSeconds += (RequestBytes(e) + ReplyBytes(e) + 7) * charSeconds + engine.timing.replyPauseMs / 1000.0;
            if (o_.progress && (i + 1) % 1000 == 0) o_.progress(r_);
        }
        r_.wallSeconds = double(clk::NowUs() - start) / 1e6;
        r_.txCount = link.txCount;
        r_.errorCount = link.errorCount;
        engine.CloseTrafficLog();
        engine.ClosePort();
        bus.Stop();
    }

private:
    // One exchange: the counters are taken before and after, the drive's log is drained, and then
    // the read values or written registers are checked against the drive.
    void One(const Exchange& e) {
        const int32_t tx0 = link_->txCount;
        const int32_t err0 = link_->errorCount;
        const uint16_t first = uint16_t(kFirstRegister + e.offset);
        // The marker uses exchanges + 1 because the count is only incremented after the requests
        // are heard.
        if (link_->logFile) std::fprintf(link_->logFile, "--- exchange %d\r\n", r_.exchanges + 1);
        std::vector<uint16_t> written;
        int result = 1;
        if (e.op == Op::Read) {
            ++r_.reads;
            result = engine_->ReadObject(kNode, first, e.count);
        } else {
            ++r_.writes;
            // Each written register's generation is bumped before the write, so it moves on even
            // if the write fails. A reply carrying an older generation therefore never matches.
            for (int k = 0; k < e.count; ++k) written.push_back(ValueOf(e.offset + k, ++generation_[std::size_t(e.offset + k)]));
            result = Write(e, first, written);
        }
        // The differences are taken in unsigned arithmetic, so they stay right if a 32-bit counter
        // wraps between the two readings.
        const int sent = int(uint32_t(link_->txCount) - uint32_t(tx0));
        const int errors = int(uint32_t(link_->errorCount) - uint32_t(err0));
        const auto heard = HearAll(sent);
        ++r_.exchanges;
        r_.requestsHeard += int64_t(heard.size());

        bool faulted = false;
        if (link_->logFile) LogFaults(heard);
        for (const auto& h : heard) {
            Count(r_, h, o_);
            faulted = faulted || h.fault.Any();
        }
        // The expectation is that each attempt sent was heard, and that every attempt counted as
        // an error except a successful last one. For example, success after 3 attempts must show
        // txCount +3 and errorCount +2.
        if (int(heard.size()) != sent || errors != sent - (result == 0 ? 1 : 0)) {
            ++r_.counterMismatches;
            Sample("exchange %d: txCount +%d, errorCount +%d, drive heard %zu, %s", r_.exchanges, sent, errors,
                   heard.size(), result == 0 ? "success" : "failure");
        }
        // A failed attempt counts as unexplained only if no request of this exchange, and none of
        // the previous exchange, carried a fault.
        if (errors > 0 && !faulted && !previousFaulted_) ++r_.unexplainedFailures;
        previousFaulted_ = faulted;

        if (e.op == Op::Read) {
            if (result != 0) {
                ++r_.failedReads;
                return;
            }
            int wrong = 0;
            for (int k = 0; k < e.count; ++k) {
                const uint16_t got = ReadValue(e.count, k);
                const uint16_t holds = drive_->Register(uint16_t(first + k));
                ++r_.valuesChecked;
                if (got != holds) {
                    ++wrong;
                    Sample("exchange %d: read of %d at %04X reported %04X at %04X, the drive holds %04X", r_.exchanges,
                           e.count, first, got, first + k, holds);
                }
            }
            r_.wrongValues += wrong;
            if (wrong) ++r_.readsWithWrongValues;
            return;
        }
        if (result != 0) {
            ++r_.failedWrites;
            return;
        }
        for (int k = 0; k < e.count; ++k) {
            const uint16_t holds = drive_->Register(uint16_t(first + k));
            if (holds != written[std::size_t(k)]) {
                ++r_.falseWrites;
                Sample("exchange %d: write (function %d) of %d at %04X reported done, %04X holds %04X, not %04X",
                       r_.exchanges, e.op == Op::Write6 ? 6 : 16, e.count, first, first + k, holds,
                       written[std::size_t(k)]);
                // Only the first register that differs is sampled, and one false write is counted
                // per exchange.
                break;
            }
        }
    }

    // In the traffic log, after each exchange: the faults the drive applied to each of its
    // requests.
    void LogFaults(const std::vector<sim::LoggedRequest>& heard) {
        std::fprintf(link_->logFile, "    drive faults:");
        for (const auto& h : heard) {
            std::string kinds;
            for (int k = 0; k < sim::kFaultKinds; ++k) {
                if (!h.fault.Has(sim::FaultKind(k))) continue;
                if (!kinds.empty()) kinds += '+';
                kinds += sim::FaultKindName(sim::FaultKind(k));
            }
            // A request the drive applied no fault to is logged as [-].
            std::fprintf(link_->logFile, " [%s]", kinds.empty() ? "-" : kinds.c_str());
        }
        std::fprintf(link_->logFile, "\r\n");
    }

    // The values are passed in the shape WriteObject takes for each count. Function 6 and single
    // registers pass one uint16. Two registers are packed into a uint32, high word first, so
    // 0x1401 and 0x1801 become 0x14011801. Larger blocks are passed as big-endian byte pairs.
    int Write(const Exchange& e, uint16_t first, const std::vector<uint16_t>& values) {
        if (e.op == Op::Write6) return engine_->WriteRegister(kNode, first, &values[0]);
        if (e.count == 1) return engine_->WriteObject(kNode, first, 1, &values[0]);
        if (e.count == 2) {
            const uint32_t v = uint32_t(values[0]) << 16 | values[1];
            return engine_->WriteObject(kNode, first, 2, &v);
        }
        std::vector<uint8_t> bytes;
        for (const uint16_t v : values) {
            bytes.push_back(uint8_t(v >> 8));
            bytes.push_back(uint8_t(v));
        }
        return engine_->WriteObject(kNode, first, e.count, bytes.data());
    }

    // This mirrors the shapes used by Write. A single register is the low 16 bits of lastValue,
    // and a pair is split from lastValue with register 0 taken from the high word. Blocks are read
    // from dataArea as big-endian pairs.
    uint16_t ReadValue(int count, int k) const {
        if (count == 1) return uint16_t(link_->lastValue);
        if (count == 2) return uint16_t(k == 0 ? link_->lastValue >> 16 : link_->lastValue);
        return uint16_t(link_->dataArea[std::size_t(2 * k)] << 8 | link_->dataArea[std::size_t(2 * k + 1)]);
    }

    // The drive answers requests in order; once it has heard every request the engine
    // sent, its registers are final for everything up to this exchange.
    std::vector<sim::LoggedRequest> HearAll(int sent) {
        std::vector<sim::LoggedRequest> heard;
        // On time-out the wait counts one unheard exchange and returns what was heard, which
        // leaves heard.size() below sent for the counter check.
        const int64_t giveUp = clk::NowUs() + kHearAllLimitUs;
        for (;;) {
            for (auto& h : drive_->TakeRequestLog()) heard.push_back(std::move(h));
            if (int(heard.size()) >= sent) break;
            if (clk::NowUs() > giveUp) {
                ++r_.unheardRequests;
                break;
            }
            // The drive's log is polled every 200 µs.
            clk::SleepUs(200);
        }
        return heard;
    }

    // Only the first kMaxSamples descriptions are kept, and each is cut to fit 200 bytes.
    template <typename... Args>
    void Sample(const char* format, Args... args) {
        if (r_.samples.size() >= kMaxSamples) return;
        char text[200];
        std::snprintf(text, sizeof text, format, args...);
        r_.samples.emplace_back(text);
    }

    // o_ and r_ are references to the caller's objects, which must outlive the Soak.
    const SoakOptions& o_;
    SoakReport& r_;
    std::mt19937 random_;
    sim::VirtualDrive* drive_ = nullptr;
    ModbusEngine* engine_ = nullptr;
    LinkState* link_ = nullptr;
    // One generation per register of the block, indexed by offset.
    std::vector<uint32_t> generation_;
    // Whether the previous exchange had a faulted request; used by the unexplained-failure rule.
    bool previousFaulted_ = false;
};

}  // namespace

// The percentage is split evenly over the ten forms. At 5 % each form gets 0.5 %. With a 30 ms
// response time-out, the delays are 10 ms (in time) and 45 ms (late). With a 10 ms inter-character
// time-out, the split pauses are 3 ms and 20 ms. Echo is not among the forms.
std::vector<sim::Fault> StandardSoakFaults(double percent, int32_t responseTimeoutMs, int32_t interCharTimeoutMs) {
    using K = sim::FaultKind;
    struct Form {
        K kind;
        int arg;
    };
    const Form forms[] = {
        {K::NoReply, 0},
        {K::BadCrc, 0},
        {K::Truncate, 4},
        {K::Exception, 4},
        {K::OtherNode, 0},
        {K::Delay, responseTimeoutMs / 3},          // slow, but in time
        {K::Delay, responseTimeoutMs * 3 / 2},      // late: after the master gave up waiting
        {K::Noise, 3},
        {K::Split, interCharTimeoutMs / 3},         // a pause the reply survives
        {K::Split, interCharTimeoutMs * 2},         // a pause that breaks it
    };
    std::vector<sim::Fault> faults;
    for (const auto& f : forms) faults.push_back(sim::FaultAtRate(f.kind, percent / double(std::size(forms)), -1, f.arg));
    return faults;
}

// The names follow the order of SoakFault, so the two must change together.
const char* SoakFaultName(SoakFault kind) {
    static const char* const names[] = {"no reply",   "bad CRC",      "truncated",   "exception",
                                        "wrong node", "echo",         "delay",       "late reply",
                                        "noise",      "split, short", "split, long"};
    return names[std::size_t(kind)];
}

SoakReport RunFaultSoak(const SoakOptions& options) {
    SoakReport report;
    Soak(options, report).Run();
    return report;
}

// Each line is formatted into a 200-byte buffer, and longer text is cut.
std::string FormatSoakReport(const SoakReport& r) {
    std::string out;
    char line[200];
    auto add = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        out += line;
        out += '\n';
    };
    if (!r.error.empty()) add("soak could not run: %s", r.error.c_str());
    add("exchanges: %d (%d reads, %d writes), requests heard by the drive: %lld", r.exchanges, r.reads, r.writes,
        (long long)r.requestsHeard);
    add("faulted requests: %lld (%.2f %%)", (long long)r.faultedRequests,
        r.requestsHeard ? 100.0 * double(r.faultedRequests) / double(r.requestsHeard) : 0.0);
    std::string kinds;
    for (std::size_t k = 0; k < r.faults.size(); ++k) {
        // Echo is listed only when some were counted, because the standard set never injects it.
        if (k == std::size_t(SoakFault::Echo) && r.faults[k] == 0) continue;
        if (!kinds.empty()) kinds += ", ";
        kinds += std::string(SoakFaultName(SoakFault(k))) + " " + std::to_string(r.faults[k]);
    }
    add("faults by kind: %s", kinds.c_str());
    add("failures reported: %d reads, %d writes", r.failedReads, r.failedWrites);
    add("txCount %d, errorCount %d", r.txCount, r.errorCount);
    add("values checked: %lld", (long long)r.valuesChecked);
    add("wrong values: %lld (in %d reads)", (long long)r.wrongValues, r.readsWithWrongValues);
    add("writes reported done but not done: %d", r.falseWrites);
    add("counter mismatches: %d", r.counterMismatches);
    add("requests the drive never heard: %d", r.unheardRequests);
    add("failed attempts without a fault: %d", r.unexplainedFailures);
    // Every per-exchange figure is 0 when no exchange ran, which avoids dividing by zero.
    add("wall time: %.1f s, %.3f ms per exchange; clean wire limit %.3f ms per exchange", r.wallSeconds,
        r.exchanges ? 1000.0 * r.wallSeconds / r.exchanges : 0.0, r.exchanges ? 1000.0 * r.wireSeconds / r.exchanges : 0.0);
    for (const auto& s : r.samples) add("  %s", s.c_str());
    return out;
}
