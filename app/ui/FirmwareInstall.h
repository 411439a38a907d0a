#pragma once
// Puts the firmware update into the main window: TDOWNLOAD, built when first shown, the
// "&Firmware Update" item of the Drive menu and the toolbar button "Fw Update".
#include "common/ui/LazyWindow.h"

class TForm1;
class TDOWNLOAD;

struct FirmwareWindows {
    LazyWindow<TDOWNLOAD> download;
};

FirmwareWindows InstallFirmwareWindows(TForm1& form);
// What the item does: stop the poll, close the windows that poll the drive themselves,
// hand over the node, show the update window modally, then reconnect and poll again.
void RunFirmwareUpdate(TForm1& form, TDOWNLOAD& window);
