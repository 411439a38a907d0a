#pragma once
// Puts the drive configuration windows into the main window: creates TConfig_Drv,
// TCMD_STRUCT and TOBJ_LIST and adds their commands ("&Drive Objects Config" with the
// toolbar button "Drv Obj Cfg", "Drive CMDs Struct Config", and "Insert New" on the
// watch list). Called once, after the main window is built.
class TForm1;
class TConfig_Drv;
class TCMD_STRUCT;
class TOBJ_LIST;

struct ConfigWindows {
    TConfig_Drv* configDrv = nullptr;
    TCMD_STRUCT* cmdStruct = nullptr;
    TOBJ_LIST* objectList = nullptr;
};

ConfigWindows InstallConfigWindows(TForm1& form);
