#pragma once
// Window flags for every dialog of the program: a title bar with a close button and
// nothing else. Qt passes these to an X11 window manager as the functions the window
// allows; a dialog that names none of close, minimize or maximize is sent as allowing
// everything, and the manager then adds minimize and maximize buttons.
#include <Qt>

inline constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
