#pragma once
// Puts the motor parameters and the program windows into the main window:
// TMotor_Selection (with its helper), TCustom1 and TForm_Atomic, each built when first
// shown; adds "Motor Parameters Setting" to the Drive menu (connected only; V3.00
// firmware or offline), and gives the program cells and program block windows to the
// main window's custom codes.
#include "common/ui/LazyWindow.h"

class TForm1;
class TCustom1;
class TForm_Atomic;
class TMotor_Selection;

struct ProgramWindows {
    LazyWindow<TMotor_Selection> motor;
    LazyWindow<TCustom1> cells;
    LazyWindow<TForm_Atomic> blocks;
};

ProgramWindows InstallProgramWindows(TForm1& form);
// "Motor Parameters Setting": the dialog for V3.00 firmware or later, or offline.
void MotorParametersSetting1Click(TMotor_Selection* motor);
