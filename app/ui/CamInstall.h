#pragma once
// Puts the CAM editor into the main window: TCAM_Editor (with its point and
// configuration dialogs), built when first shown and kept from then on with its
// document, and the "Drive CAM Editor" item of the Drive menu. The item is offered
// offline and for a connected drive that runs the CAM firmware.
#include "common/ui/LazyWindow.h"

class TForm1;
class TCAM_Editor;

struct CamWindows {
    LazyWindow<TCAM_Editor> editor;
};

CamWindows InstallCamWindows(TForm1& form);
// Whether "Drive CAM Editor" is offered now.
bool CamEditorOffered();
