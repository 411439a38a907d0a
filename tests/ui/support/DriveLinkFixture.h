#pragma once
// The base of the window tests that talk to a drive: the program's link open on an
// in-process virtual drive over a pseudo-terminal, with short time-outs, the scripted
// prompts, and what the drive heard.
#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <vector>

#include "comm/Modbus.h"
#include "common/ui/ScriptedPrompts.h"
#include "model/ObjectDictionary.h"
#include "tests/support/SimFixture.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The texts of the boxes shown.
inline std::vector<QString> Texts(const std::vector<ScriptedPrompts::Shown>& shown) {
    std::vector<QString> out;
    for (const auto& s : shown) out.push_back(s.text);
    return out;
}

class DriveLinkFixture : public ::testing::Test {
protected:
    explicit DriveLinkFixture(SimFixtureOptions options = {}) : sim(options) {}

    void SetUp() override {
        ClearObjectModel();
        LinkState& link = Link();
        link.offline = 0;
        link.nodeId = 1;
        link.responseTimeoutMs = 150;
        link.interCharTimeoutMs = 20;
        link.txCount = link.errorCount = 0;
        Engine().timing.replyPauseMs = 0;
        ASSERT_EQ(Engine().OpenPort(sim.SlavePath(), sim.Baud(), 0), 0);
    }
    void TearDown() override {
        ClosePort();
        Link().offline = 0;
    }

    sim::VirtualDrive& Drive() { return sim.Drive(); }

    // (first register, values) of each write the drive heard, in order.
    struct Write {
        uint16_t first;
        std::vector<uint16_t> values;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> Writes() {
        std::vector<Write> out;
        for (const auto& r : Drive().RequestLog()) {
            if (r.function != 16) continue;
            Write w{r.first, {}};
            for (int i = 0; i < r.count; ++i) w.values.push_back(uint16_t(r.frame[7 + 2 * i] << 8 | r.frame[8 + 2 * i]));
            out.push_back(w);
        }
        return out;
    }
    // First registers of the reads the drive heard, in order.
    std::vector<uint16_t> Reads() {
        std::vector<uint16_t> out;
        for (const auto& r : Drive().RequestLog())
            if (r.function == 3) out.push_back(r.first);
        return out;
    }
    // Requests the drive heard at `reg` with function `fn`.
    std::vector<sim::LoggedRequest> Requests(uint8_t fn, uint16_t reg) {
        std::vector<sim::LoggedRequest> out;
        for (const auto& r : Drive().RequestLog())
            if (r.function == fn && r.first == reg) out.push_back(r);
        return out;
    }

    SimFixture sim;
    ScriptedPrompts script;
};
