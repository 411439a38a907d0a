/*
 * Charts watch-list objects against time: a Chart action on the watch list and a Chart Watched
 * Objects item in the Drive menu both call ChartWatchLines. It turns the chosen lines into
 * channels and opens a new TScope that takes the values the watch feed announces and follows the
 * connection. The scope may stop Timer1, and PollStep ends a running cycle once Timer1 is
 * inactive.
 */
#include "app/ui/ScopeInstall.h"

#include <QAction>
#include <QListWidget>
#include <QTimer>

#include "app/ui/MainWindow.h"
#include "app/ui/WatchFeed.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"
#include "operate/ui/TScope.h"

namespace {

// The objects of the selected watch lines, in list order, each once.
std::vector<ScopeChannel> SelectedChannels(TForm1& form) {
    std::vector<int> lines;
    for (int i = 0; i < form.Lista_Mon->count(); ++i)
        if (form.Lista_Mon->item(i)->isSelected()) lines.push_back(i);
    // With no line selected, every line is charted.
    if (lines.empty())
        for (int i = 0; i < form.Lista_Mon->count(); ++i) lines.push_back(i);
    std::vector<ScopeChannel> channels;
    std::vector<int> rows;
    for (int line : lines) {
        // Lines past the end of WatchIndex (it holds at most kMaxWatchLines entries) are skipped.
        // Rows below zero mark objects outside the active dictionary, and an object listed twice
        // gives one channel, so rows 5, -1, 5, 9 yield channels for 5 and 9.
        if (line >= int(form.WatchIndex().size())) continue;
        const int row = form.WatchIndex()[std::size_t(line)];
        if (row < 0 || std::find(rows.begin(), rows.end(), row) != rows.end()) continue;
        rows.push_back(row);
        channels.push_back(ScopeChannelOfRow(row));
    }
    return channels;
}

}  // namespace

TScope* ChartWatchLines(TForm1& form) {
    std::vector<ScopeChannel> channels = SelectedChannels(form);
    if (channels.empty()) {
        Ui().ShowMessage("Add the objects to chart to the watch list first, then select their lines.",
                         kTitleSystemMessage, MessageIcon::Information);
        return nullptr;
    }
    auto* scope = new TScope(std::move(channels), &form);
    MakeIndependent(scope, &form);
    // The main window's poll stops while the scope reads fast, and goes on after.
    scope->holdMainPoll = [&form](bool hold) {
        if (hold) form.Timer1->stop();
        else form.Timer1->start();
    };
    QObject::connect(&TheWatchFeed(), &WatchFeed::ValueRead, scope, &TScope::WatchValueRead);
    QObject::connect(&form, &TForm1::ConnectionChanged, scope, &TScope::FollowConnection);
    // ConnectionChanged fires only on a change, so the scope takes the current state here.
    scope->FollowConnection(Connected != 0);
    ShowModeless(scope);
    return scope;
}

void InstallScopeWindows(TForm1& form) {
    // Several lines at once: Ctrl and Shift select as in any list.
    form.Lista_Mon->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* inList = new QAction("Chart", form.Lista_Mon);
    inList->setObjectName("Chart1");
    inList->setToolTip("Charts the selected objects against time");
    QObject::connect(inList, &QAction::triggered, &form, [&form] { ChartWatchLines(form); });
    form.Lista_Mon->addAction(inList);
    auto* inMenu = new QAction("Chart Watched Objects", &form);
    inMenu->setObjectName("ChartWatched1");
    QObject::connect(inMenu, &QAction::triggered, &form, [&form] { ChartWatchLines(form); });
    MenuNamed(form, "&Drive")->addAction(inMenu);
}
