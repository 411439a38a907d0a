#pragma once
// A main window talking to the in-process virtual drive over a pseudo-terminal, with
// short time-outs and the scripted prompts installed (DriveLinkFixture).
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "app/ui/MainWindow.h"
#include "comm/CommSettings.h"
#include "model/Connection.h"
#include "tests/ui/support/DriveLinkFixture.h"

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

class AppFixture : public DriveLinkFixture {
protected:
    explicit AppFixture(SimFixtureOptions options = {}) : DriveLinkFixture(options) {}

    void SetUp() override {
        DriveLinkFixture::SetUp();
        if (HasFatalFailure()) return;
        Settings().lastNode = 1;
        form = std::make_unique<TForm1>(nullptr);
    }

    void TearDown() override {
        form.reset();
        DisconnectDrive();
        DriveLinkFixture::TearDown();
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

    PrivateSettingsFolder settingsFolder;
    std::unique_ptr<TForm1> form;
};


