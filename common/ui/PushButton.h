#pragma once
// The push buttons of the windows: named as the drive documentation names the control.
#include <QString>

class QPushButton;

struct ButtonOptions {
    QString hint{};              // tool tip
    bool pressedByEnter = true;  // false: Enter in a dialog's field never presses it
    int minimumWidth = 0;
    bool warning = false;        // red caption: the command changes what the drive keeps
};

QPushButton* PushButton(const char* name, const QString& caption, const ButtonOptions& options = {});
