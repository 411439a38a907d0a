#pragma once
// Puts the bus tools into the main window: creates TSRVC, TSCAN_NET and TCONFIG_DEVICE
// on the program's link and adds their commands: "&Test Protocol" (menu and the
// "Test Protocol" button of the group "Modbus Services") and "Scan && Config Service".
// Called once, after the main window is built.
class TForm1;
class TSRVC;
class TSCAN_NET;
class TCONFIG_DEVICE;

struct BusWindows {
    TSRVC* srvc = nullptr;
    TSCAN_NET* scanNet = nullptr;
    TCONFIG_DEVICE* configDevice = nullptr;
};

BusWindows InstallBusTools(TForm1& form);
