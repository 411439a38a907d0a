/*
 * Gives each UI test a simulated drive on the program's own Modbus link, scripted prompts, and an
 * empty object model and commands structure. The destructor closes the port, puts the response
 * timeout back to 1500 ms and clears the model again. WritesTo reads written register values back
 * out of the simulator's request log; LineOf and ItemOf find a list line by its leading text.
 */
#pragma once
// A virtual drive on the program's link, scripted prompts, and the model cleared.
#include <QListWidget>

#include "common/ui/ScriptedPrompts.h"
#include "comm/Modbus.h"
#include "config/ObjectsConfig.h"
#include "model/CommandsStructure.h"
#include "model/ObjectDictionary.h"
#include "tests/support/SimFixture.h"

struct DriveSession {
    static SimFixtureOptions Options(const char* preset) {
        SimFixtureOptions o;
        o.preset = preset;
        return o;
    }
    explicit DriveSession(const char* preset = "current") : sim(Options(preset)) {
        ClearObjectModel();
        ForgetDriveValues();
        CommandsStructure = {};
        // The port is closed first so that OpenPort below starts with no link open; a failed open
        // is reported as a test failure, but the session is still built.
        Engine().ClosePort();
        Link().offline = 0;
        Link().interCharTimeoutMs = 50;
        Link().responseTimeoutMs = 200;
        EXPECT_EQ(Engine().OpenPort(sim.SlavePath(), sim.Baud(), 0), 0);
    }
    ~DriveSession() {
        Engine().ClosePort();
        Link().responseTimeoutMs = 1500;
        ClearObjectModel();
        CommandsStructure = {};
    }
    sim::VirtualDrive& Drive() { return sim.Drive(); }

    // The data registers of the write requests to `reg`.
    std::vector<std::vector<uint16_t>> WritesTo(uint16_t reg) {
        std::vector<std::vector<uint16_t>> out;
        for (const auto& r : Drive().RequestLog())
            if (r.function == 16 && r.first == reg) {
                std::vector<uint16_t> regs;
                // Function 16 request frames hold address, function, start, count and byte count
                // in bytes 0 to 6, then each register high byte first, so 0x0104 arrives as 0x01,
                // 0x04.
                for (int i = 0; i < r.count; ++i) regs.push_back(uint16_t(r.frame[7 + 2 * i] << 8 | r.frame[8 + 2 * i]));
                out.push_back(regs);
            }
        return out;
    }

    SimFixture sim;
    ScriptedPrompts prompts;
};

inline QString LineOf(QListWidget* list, const QString& prefix) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().startsWith(prefix)) return list->item(i)->text();
    return {};
}

inline QListWidgetItem* ItemOf(QListWidget* list, const QString& prefix) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().startsWith(prefix)) return list->item(i);
    return nullptr;
}
