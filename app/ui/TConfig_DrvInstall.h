#pragma once
// Puts the drive configuration windows into the main window: TConfig_Drv, TCMD_STRUCT
// and TOBJ_LIST, each built when first shown, and their commands ("&Drive Objects
// Config" with the toolbar button "Drv Obj Cfg", "Drive CMDs Struct Config", and "Insert
// New" on the watch list). Called once, after the main window is built.
#include "common/ui/LazyWindow.h"

class TForm1;
class TConfig_Drv;
class TCMD_STRUCT;
class TOBJ_LIST;

struct ConfigWindows {
    LazyWindow<TConfig_Drv> configDrv;
    LazyWindow<TCMD_STRUCT> cmdStruct;
    LazyWindow<TOBJ_LIST> objectList;
};

ConfigWindows InstallConfigWindows(TForm1& form);
