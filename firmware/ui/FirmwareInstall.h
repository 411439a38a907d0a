#pragma once
// Puts the firmware update into the main window: creates TDOWNLOAD, the "&Firmware
// Update" item of the Drive menu and the toolbar button "Fw Update".
class TForm1;
class TDOWNLOAD;

TDOWNLOAD* InstallFirmwareWindows(TForm1& form);
// What the item does: stop the poll, close the windows that poll the drive themselves,
// hand over the node, show the update window modally, then reconnect and poll again.
void RunFirmwareUpdate(TForm1& form, TDOWNLOAD& window);
