#pragma once
// Puts the bus tools into the main window: TSRVC, TSCAN_NET and TCONFIG_DEVICE on the
// program's link, each built when first shown, and their commands: "&Test Protocol"
// (menu and the "Test Protocol" button of the group "Modbus Services") and "Scan &&
// Config Service". Called once, after the main window is built.
#include "common/ui/LazyWindow.h"

class TForm1;
class TSRVC;
class TSCAN_NET;
class TCONFIG_DEVICE;

struct BusWindows {
    LazyWindow<TSRVC> srvc;
    LazyWindow<TSCAN_NET> scanNet;
    LazyWindow<TCONFIG_DEVICE> configDevice;
};

BusWindows InstallBusTools(TForm1& form);
// The main window's "Scan && Config Service": no poll while the scan window is open,
// the window modally, then a reconnect (when the main window was connected) so the
// identity shown is that of the drive at the node and bit rate now in use.
void RunScanService(TForm1& form, TSCAN_NET& scan);
