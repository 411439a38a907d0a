#pragma once
// A main window talking to the in-process virtual drive over a pseudo-terminal, with
// short time-outs and the scripted prompts installed.
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "app/ui/MainWindow.h"
#include "common/ui/ScriptedPrompts.h"
#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"
#include "tests/support/SimFixture.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Settings files of one test in a folder of its own, so tests may run in parallel.
class PrivateSettingsFolder {
public:
    PrivateSettingsFolder() {
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) previous_ = old;
        setenv("XDG_DATA_HOME", dir_.path().toLocal8Bit().constData(), 1);
    }
    ~PrivateSettingsFolder() {
        if (previous_.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    }

private:
    QTemporaryDir dir_;
    std::string previous_;
};

class AppFixture : public ::testing::Test {
protected:
    explicit AppFixture(SimFixtureOptions options = {}) : sim(options) {}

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
        Settings().lastNode = 1;
        form = std::make_unique<TForm1>(nullptr);
    }

    void TearDown() override {
        form.reset();
        DisconnectDrive();
        ClosePort();
        Link().offline = 0;
    }

    // One poll that reads the drive now.
    void Poll() {
        form->SetNextPollTime(0);
        Tick();
    }
    // One tick of Timer1 and every step of the poll cycle it starts, as the event loop
    // would run them one by one.
    void Tick() {
        form->Timer1->start();
        form->Timer1Timer();
        while (form->PollRunning()) form->PollStep();
        form->Timer1->stop();
    }

    void SelectLine(int i) {
        form->Lista_Mon->setCurrentRow(i);
        form->Lista_Mon->item(i)->setSelected(true);
    }

    QString Line(int i) const { return form->Lista_Mon->item(i)->text(); }

    // Requests the drive heard at `reg` with function `fn`.
    std::vector<sim::LoggedRequest> Requests(uint8_t fn, uint16_t reg) {
        std::vector<sim::LoggedRequest> out;
        for (const auto& r : sim.Drive().RequestLog())
            if (r.function == fn && r.first == reg) out.push_back(r);
        return out;
    }

    PrivateSettingsFolder settingsFolder;
    SimFixture sim;
    ScriptedPrompts script;
    std::unique_ptr<TForm1> form;
};


