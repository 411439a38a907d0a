#pragma once
// Puts the drive operation windows into the main window: creates TDirect_CMD,
// TDrvStatus, TLista_Errori and TDRIVE_IO, adds "D&rive Direct Commands" (toolbar
// "Direct CMD") and "Drive Show I/O" (toolbar "Drive I/O") as connected-only commands,
// and gives the status and errors windows to the main window's buttons and its
// emergency question. Called once, after the main window is built.
class TForm1;
class TDirect_CMD;
class TDrvStatus;
class TLista_Errori;
class TDRIVE_IO;

struct OperateWindows {
    TDirect_CMD* directCmd = nullptr;
    TDrvStatus* driveStatus = nullptr;
    TLista_Errori* errors = nullptr;
    TDRIVE_IO* driveIO = nullptr;
};

OperateWindows InstallOperateWindows(TForm1& form);
