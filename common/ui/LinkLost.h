#pragma once
// A lost drive is reported once, by the main window.
//
// A window whose drive operation failed calls ShowDriveFailure(text) instead of a box of
// its own: when the drive has stopped answering altogether (DriveSeemsLost) the main
// window disconnects and says so in one box for the whole silence, however many windows
// find it; any other failure shows the window's own text. The window then stops its work
// and shows its state (status line, greyed controls) without a further box.
#include <QString>
#include <functional>

#include "common/ui/Prompts.h"

// The main window's report: disconnect and show `text` (the lost-link text, with the
// operation's own note when it has one). Without one, ReportLinkLost shows the box itself.
void SetLinkLostReporter(std::function<void(const QString& text)> reporter);

// Reports the lost drive unless this silence was reported already. True when a box was
// shown now. `note` (what the interrupted operation had done, from its line break on)
// follows the lost-link text.
bool ReportLinkLost(const QString& note = QString());

// The next lost drive is a new event (a connection made; a test's new script).
void ForgetLinkLostReport();

// True when the drive seems gone: the last exchange got no reply byte on any attempt,
// or the port was lost.
bool DriveSeemsLost();

// A failed drive operation: the lost drive once (ReportLinkLost), or `text` in a box.
void ShowDriveFailure(const QString& text, const QString& title = kTitleSystemMessage);

class QWidget;
// A window that talks to the connected drive follows the connection: disconnected, its
// poll timers stop and its controls grey (what it shows stays to be looked at); connected
// again, it is enabled and the timers the disconnection stopped run again while it shows.
void FollowConnection(QWidget* window, bool connected);
