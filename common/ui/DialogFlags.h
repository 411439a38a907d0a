#pragma once
// Window flags for every dialog of the program: a title bar with a close button and
// nothing else. Qt turns them into the Motif hints an X11 window manager reads: with
// the close button named, the dialog's decorations (title, border, menu; no minimize,
// no maximize) and functions (move, resize, close) are both sent. A dialog naming
// none of close, minimize or maximize is sent without decorations, and the manager
// then decorates it as it likes, minimize and maximize included.
#include <Qt>

inline constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
