// The main window's poll, watch list and message list.
#include <QLabel>
#include <QSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/ui/MainWindow.h"
#include "app/ui/WatchFeed.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "common/ui/LinkLost.h"
#include "common/ui/Prompts.h"
#include "drive/Registers.h"
#include "model/ConfigurationFile.h"
#include "model/ObjectDictionary.h"

namespace {

QString HexStatus(uint32_t status) { return QString::asprintf("%08XH", status); }

// A message about an object the active dictionary does not hold.
std::string UnknownObjectLine(uint16_t index, uint32_t value) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04X ? = %ld (%XH)", index, long(int32_t(value)), value);
    return buf;
}

}  // namespace

char TForm1::DecimalSeparator() const {
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? '.' : point.at(0).toLatin1();
}

void TForm1::ShowStatistics() {
    TXN->setText(QString::asprintf("%i", Link().txCount));
    TXE->setText(QString::asprintf("%i", Link().errorCount));
}

void TForm1::DropConnection() {
    poll_ = {};
    Disconnect();
    ShowStatistics();
    // What the list shows is no longer the drive's: back to the not-read lines.
    for (std::size_t i = 0; i < watchIndex_.size() && i < std::size_t(Lista_Mon->count()); ++i)
        if (watchIndex_[i] >= 0)
            Lista_Mon->item(int(i))->setText(QString::fromStdString(WatchLineUnread(watchIndex_[i])));
}

void TForm1::LostConnection() {
    DropConnection();
    ReportLinkLost();
}

void TForm1::ReportLostDrive(const QString& text) {
    if (Connected) DropConnection();
    Ui().ShowMessage(text, kTitleSystemMessage, MessageIcon::Error);
}

void TForm1::Timer1Timer() {
    // One conversation on the link at a time: a tick that finds the link held (another
    // window's series of exchanges) leaves at once.
    if (LinkIsBusy()) return;
    ShowStatistics();
    if (!Connected) {
        poll_ = {};
        LinkBusyGuard busy;
        CaptureRx();
        return;
    }
    if (PollRunning()) return;  // the cycle never overlaps itself
    if (clk::MsClock() - nextPollTime_ < 0) return;
    poll_ = {};
    poll_.phase = PollPhase::Status;
    PollStep();
}

void TForm1::PollStep() {
    if (!PollRunning()) return;
    // Stopped (setup dialog, transfer) or disconnected between two steps: the cycle ends.
    if (!Connected || !Timer1->isActive()) {
        poll_ = {};
        return;
    }
    if (LinkIsBusy()) {
        // Another operation holds the link: go on once it is done.
        pollStep_->start(kPollTickMs);
        return;
    }
    RunPollStep();
    // The next step after 1 ms, not 0: in one event-loop turn a due timer runs before the
    // window system's events, and the step's waits hold input back again, so a click made
    // during a long poll waited for the end of the cycle (seconds with 256 lines).
    if (PollRunning()) pollStep_->start(1);
}

void TForm1::EndPollCycle(bool completed) {
    if (poll_.widened && watchColumns_ != 0) RebuildWatchIndex();  // the columns may need to widen
    poll_ = {};
    ShowStatistics();
    // A failed watch read tries again at the next tick; a completed cycle waits its period.
    if (completed) nextPollTime_ = clk::MsClock() + kPollPeriodMs;
}

void TForm1::RunPollStep() {
    LinkBusyGuard busy;
    const uint8_t node = uint8_t(Link().nodeId);
    switch (poll_.phase) {
        case PollPhase::Idle: return;
        case PollPhase::Status:
            if (!PollStatus()) return;
            poll_.phase = (DriveStatus & drive::kStatusNoAppFirmware) ? PollPhase::Message : PollPhase::Temperature;
            return;
        case PollPhase::Temperature:
        case PollPhase::Voltage: {
            const bool temperature = poll_.phase == PollPhase::Temperature;
            if (ReadObject(node, temperature ? drive::kRegTemperature : drive::kRegVoltage, 1) != 0) {
                LostConnection();
                return;
            }
            (temperature ? Edit6 : Edit7)->setText(QString::asprintf("%ld", long(Link().lastValue & 0xFFFF)));
            poll_.phase = temperature ? PollPhase::Voltage : PollPhase::Watch;
            return;
        }
        case PollPhase::Watch:
            if (!PollWatchLine()) EndPollCycle(false);
            return;
        case PollPhase::Message:
            // Offline there is no queue to drain (a stale status bit must not turn the
            // offline zeros into a message).
            if (!(DriveStatus & drive::kStatusMessagesWaiting) || Link().offline) {
                EndPollCycle(true);
                return;
            }
            if (ReadObject(node, drive::kRegMessages, drive::kMessageBlockRegisters) != 0) {
                EndPollCycle(false);
                Ui().ShowMessage("Unable to read message buffer!", kTitleSystemMessage, MessageIcon::Error);
                return;
            }
            AddMessageLine();
            if (++poll_.messages >= kMaxMessagesPerPoll) {
                EndPollCycle(true);
                return;
            }
            poll_.phase = PollPhase::MessageStatus;
            return;
        case PollPhase::MessageStatus:
            if (!PollStatus()) return;
            poll_.phase = PollPhase::Message;
            return;
    }
}

bool TForm1::PollStatus() {
    if (ReadObject(uint8_t(Link().nodeId), drive::kRegStatus, 2) != 0) {
        LostConnection();
        return false;
    }
    DriveStatus = Link().lastValue;
    Edit8->setText(HexStatus(DriveStatus));
    return true;
}

// Reads the next watch line that names an object of the active dictionary; after the
// last one the cycle moves on to the messages. False when a read failed.
bool TForm1::PollWatchLine() {
    std::size_t& i = poll_.watchLine;
    const std::size_t lines = std::min(watchIndex_.size(), std::size_t(Lista_Mon->count()));
    while (i < lines && watchIndex_[i] < 0) ++i;  // not an object of the active dictionary: shown as it is
    if (i >= lines) {
        poll_.phase = PollPhase::Message;
        return true;
    }
    const int row = watchIndex_[i];
    const ObjectDescriptor& d = ActiveDictionary()[row];
    QListWidgetItem* item = Lista_Mon->item(int(i));
    if (ReadObject(uint8_t(MOD_ID->value()), uint16_t(d.index), d.size) != 0) {
        item->setText(QString::fromStdString(WatchLineUnread(row)));
        TheWatchFeed().Announce(d.index, false, 0);
        return false;
    }
    TheWatchFeed().Announce(d.index, true, Link().lastValue);
    const QString line = QString::fromStdString(WatchLineValue(row, Link().lastValue, DecimalSeparator()));
    if (item->text() != line) {
        poll_.widened |= line.size() > item->text().size();
        item->setText(line);
    }
    ++i;
    return true;
}

void TForm1::AddMessageLine() {
    const auto& block = Link().dataArea;
    const uint16_t kind = uint16_t(block[0] | block[1] << 8);
    std::string line;
    if (kind == drive::kMessageKindText) {
        const char* text = reinterpret_cast<const char*>(&block[2]);
        line.assign(text, strnlen(text, 2 * drive::kMessageBlockRegisters - 2));
    } else {
        const uint32_t value = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                               uint32_t(block[7]) << 24;
        const int row = FindObjectRow(kind);
        line = row >= 0 ? WatchLineValue(row, value, DecimalSeparator()) : UnknownObjectLine(kind, value);
    }
    MSG_List->appendPlainText(QString::fromStdString(line));
}

// ---- watch list --------------------------------------------------------------------

void TForm1::RebuildWatchIndex() {
    watchIndex_.clear();
    const int count = std::min(Lista_Mon->count(), kMaxWatchLines);
    for (int i = 0; i < count; ++i) {
        unsigned index = 0;
        const std::string text = Lista_Mon->item(i)->text().toStdString();
        watchIndex_.push_back(std::sscanf(text.c_str(), "%x", &index) == 1 ? FindObjectRow(int32_t(index)) : -1);
    }
    const int width = Lista_Mon->width();
    int columns = width / kWatchColumnWidthPx;
    if (columns != 0) ++columns;
    watchColumns_ = columns;
    if (columns == 0) {
        Lista_Mon->setWrapping(false);
        Lista_Mon->setGridSize(QSize());
    } else {
        // A column is never narrower than the longest line, so no value is cut off;
        // the list scrolls sideways when the columns do not fit.
        int widest = 0;
        for (int i = 0; i < Lista_Mon->count(); ++i)
            widest = std::max(widest, Lista_Mon->fontMetrics().horizontalAdvance(Lista_Mon->item(i)->text()));
        Lista_Mon->setWrapping(true);
        Lista_Mon->setGridSize(QSize(std::max(width / columns, widest + 16), Lista_Mon->fontMetrics().height() + 4));
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The list's own size settles after the layout runs.
    QTimer::singleShot(0, this, &TForm1::RebuildWatchIndex);
}

void TForm1::RebuildWatchList() {
    const std::vector<int> rows = watchIndex_;
    Lista_Mon->clear();
    for (int row : rows)
        if (row >= 0) Lista_Mon->addItem(QString::fromStdString(WatchLineUnread(row)));
    RebuildWatchIndex();
}

bool TForm1::AddWatchObject(int32_t index) {
    if (Lista_Mon->count() >= kMaxWatchLines) return false;
    const int row = FindObjectRow(index);
    if (row < 0) return false;
    Lista_Mon->addItem(QString::fromStdString(WatchLineUnread(row)));
    RebuildWatchIndex();
    return true;
}

std::vector<int32_t> TForm1::WatchIndices() const {
    std::vector<int32_t> out;
    for (int i = 0; i < Lista_Mon->count(); ++i) {
        unsigned index = 0;
        if (std::sscanf(Lista_Mon->item(i)->text().toStdString().c_str(), "%x", &index) == 1)
            out.push_back(int32_t(index));
    }
    return out;
}

void TForm1::ChangeValue1Click() {
    const int line = Lista_Mon->currentRow();
    if (line < 0 || Lista_Mon->selectedItems().isEmpty() || line >= int(watchIndex_.size())) return;
    const int row = watchIndex_[std::size_t(line)];
    if (row < 0) return;
    const auto answer =
        Ui().InputText("Update Value", UpdateValuePrompt(QString::fromStdString(ObjectDisplayName(row))));
    if (!answer || answer->isEmpty()) return;
    const ObjectDescriptor& d = ActiveDictionary()[row];
    const auto value = ParseObjectValueText(answer->toStdString(), d);
    if (!value) {
        Ui().ShowMessage("Invalid value: " + *answer +
                             "\nType a decimal number, a number with a decimal point, or hexadecimal digits "
                             "followed by H.",
                         kTitleWarningMessage, MessageIcon::Warning);
        return;
    }
    const uint32_t v = *value;
    if (WriteObject(uint8_t(MOD_ID->value()), uint16_t(d.index), d.size, &v) != 0)
        Ui().ShowMessage("Unable to change Object Value!", kTitleSystemMessage, MessageIcon::Error);
}

void TForm1::Delete1Click() {
    const int line = Lista_Mon->currentRow();
    if (line < 0 || Lista_Mon->selectedItems().isEmpty()) return;
    delete Lista_Mon->takeItem(line);
    RebuildWatchIndex();
}

void TForm1::DeleteAll1Click() {
    if (Lista_Mon->count() == 0) return;
    if (!Ui().Ask("Delete all elements?", kTitleSystemRequest, MessageIcon::Information)) return;
    Lista_Mon->clear();
    RebuildWatchIndex();
}

void TForm1::Clear1Click() { MSG_List->clear(); }
