#pragma once
// Puts the scope into the main window: "Chart" in the watch list's context menu and in
// the Drive menu opens a scope window for the selected watch lines (all lines when none
// is selected). Each command opens a window of its own; it records from the main
// window's poll and follows the connection.
class TForm1;
class TScope;

void InstallScopeWindows(TForm1& form);
// The command's steps, for the menu items and for tests: the window, or nullptr when
// no line names an object (then a box says so).
TScope* ChartWatchLines(TForm1& form);
