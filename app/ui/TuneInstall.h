#pragma once
// Puts the feedback tuning and capping windows into the main window: "Drive Feedback
// Tuning" (connected only) checks the drive's feedback loop, reads the speed limit and
// opens the tuning window (created when opened, destroyed when closed; a second
// command only brings it forward); the capping window is built when first shown and
// given to the main window's custom code and to its Open/Save Cfg, which close it first.
#include "common/ui/LazyWindow.h"

class TForm1;
class TFdb_Tuning;
class TFormCapping;
class QAction;

struct TuneWindows {
    LazyWindow<TFormCapping> capping;
    QAction* tuningCommand = nullptr;
    // The open tuning window, or nullptr (the window-open mark).
    TFdb_Tuning* (*openTuning)() = nullptr;
};

TuneWindows InstallTuneWindows(TForm1& form);
// The command's steps, for the menu item and for tests.
void DriveFeedbackTuning1Click(TForm1& form);
