#pragma once
// The program's link on an in-process virtual drive, scripted prompts, and helpers to
// read what the drive heard.
#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "comm/Modbus.h"
#include "common/ui/ScriptedPrompts.h"
#include "drive/OperateRegisters.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"
#include "tests/support/SimFixture.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class OperateFixture : public ::testing::Test {
protected:
    explicit OperateFixture(SimFixtureOptions options = {}) : sim(options) {}

    void SetUp() override {
        ClearObjectModel();
        LinkState& link = Link();
        link.offline = 0;
        link.nodeId = 1;
        link.responseTimeoutMs = 150;
        link.interCharTimeoutMs = 20;
        Engine().timing.replyPauseMs = 0;
        ASSERT_EQ(Engine().OpenPort(sim.SlavePath(), sim.Baud(), 0), 0);
        Connected = 1;
        DriveRegisterAvailable = 1;
        AnalogInputFilterAvailable = 1;
        DriveStatus = 0;
        DriveRegisterValue = 0;
    }
    void TearDown() override {
        ClosePort();
        Connected = 0;
        Link().offline = 0;
        SelectDictionary(false);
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

    SimFixture sim;
    ScriptedPrompts script;
};

inline std::vector<QString> Texts(const std::vector<ScriptedPrompts::Shown>& shown) {
    std::vector<QString> out;
    for (const auto& s : shown) out.push_back(s.text);
    return out;
}
