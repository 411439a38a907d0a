#pragma once
// Puts the drive operation windows into the main window: TDirect_CMD, TDrvStatus,
// TLista_Errori and TDRIVE_IO, each built when first shown; adds "D&rive Direct
// Commands" (toolbar "Direct CMD") and "Drive Show I/O" (toolbar "Drive I/O") as
// connected-only commands, and gives the status and errors windows to the main window's buttons and its
// emergency question. Called once, after the main window is built.
#include "common/ui/LazyWindow.h"

class TForm1;
class TDirect_CMD;
class TDrvStatus;
class TLista_Errori;
class TDRIVE_IO;

struct OperateWindows {
    LazyWindow<TDirect_CMD> directCmd;
    LazyWindow<TDrvStatus> driveStatus;
    LazyWindow<TLista_Errori> errors;
    LazyWindow<TDRIVE_IO> driveIO;
};

OperateWindows InstallOperateWindows(TForm1& form);
