#pragma once
// Puts the diagnostics window into the main window: TDiag with the factory tools on it
// (final customization), built when first opened, and given to the main window's
// diagnostics access ("Drive Dia&gnostics"). Called once, after the main window is built.
#include "common/ui/LazyWindow.h"

class TForm1;
class TDiag;

struct DiagnosticsWindows {
    LazyWindow<TDiag> diag;
};

DiagnosticsWindows InstallDiagnosticsWindows(TForm1& form);
