#pragma once
// Puts the CAM editor into the main window: creates TCAM_Editor (with its point and
// configuration dialogs) and the "Drive CAM Editor" item of the Drive menu. The item
// is offered offline and for a connected drive that runs the CAM firmware.
class TForm1;
class TCAM_Editor;

TCAM_Editor* InstallCamWindows(TForm1& form);
// Whether "Drive CAM Editor" is offered now.
bool CamEditorOffered();
