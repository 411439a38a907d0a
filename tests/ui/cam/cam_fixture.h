#pragma once
// A CAM editor on the program's link to an in-process virtual drive (CAM firmware by
// default), with the scripted prompts and the modal dialogs answered by the test.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QApplication>
#include <QTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "cam/ui/TCAM_Add_Point.h"
#include "cam/ui/TCAM_Config.h"
#include "cam/ui/TCAM_Editor.h"
#include "comm/Modbus.h"
#include "common/ui/ScriptedPrompts.h"
#include "model/Connection.h"
#include "tests/support/SimFixture.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class CamEditorFixture : public ::testing::Test {
protected:
    explicit CamEditorFixture(std::string preset = "cam") : sim(SimFixtureOptions().Preset(std::move(preset))) {}

    void SetUp() override {
        LinkState& link = Link();
        link.offline = 0;
        link.responseTimeoutMs = 150;
        link.interCharTimeoutMs = 20;
        Engine().timing.replyPauseMs = 0;
        ASSERT_EQ(Engine().OpenPort(sim.SlavePath(), sim.Baud(), 0), 0);
        FirmwareVersion = {};
        editor = std::make_unique<TCAM_Editor>([] { return 1; });
        // Each modal dialog runs the next answer queued by the test: it fills the
        // dialog's controls and presses its buttons, and the dialog's result is returned.
        editor->execDialog = [this](QDialog* d) {
            d->setResult(QDialog::Rejected);
            if (auto* p = qobject_cast<TCAM_Add_Point*>(d)) p->FormShow();
            if (auto* c = qobject_cast<TCAM_Config*>(d)) c->FormShow();
            EXPECT_FALSE(dialogAnswers.empty()) << "an unexpected dialog";
            if (!dialogAnswers.empty()) {
                auto answer = dialogAnswers.front();
                dialogAnswers.pop_front();
                answer(d);
            }
            return d->result();
        };
        editor->FormShow();
    }

    void TearDown() override {
        editor.reset();
        ClosePort();
    }

    // Queues "Add Point": angle, position text, interpolation index, then OK.
    void AnswerPoint(int angle, const QString& position, int kind) {
        dialogAnswers.push_back([=](QDialog* d) {
            auto* p = static_cast<TCAM_Add_Point*>(d);
            p->Point_Angle->setValue(angle);
            p->Point_Position->setText(position);
            p->Point_Interpolation->setCurrentIndex(kind);
            p->BitBtn1Click();
        });
    }
    void AddPoint(int angle, const QString& position, int kind) {
        AnswerPoint(angle, position, kind);
        editor->AddPoint1Click();
    }

    QStringList Items() const {
        QStringList out;
        for (int i = 0; i < editor->CAM_Items->count(); ++i) out << editor->CAM_Items->item(i)->text();
        return out;
    }

    std::vector<sim::LoggedRequest> Writes(uint16_t reg) {
        std::vector<sim::LoggedRequest> out;
        for (const auto& r : sim.Drive().RequestLog())
            if (r.function == 16 && r.first == reg) out.push_back(r);
        return out;
    }

    std::string TempPath(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    SimFixture sim;
    ScriptedPrompts script;
    std::unique_ptr<TCAM_Editor> editor;
    std::deque<std::function<void(QDialog*)>> dialogAnswers;
    QTemporaryDir dir;
};
