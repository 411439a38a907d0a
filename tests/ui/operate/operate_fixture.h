#pragma once
// The operating windows' tests: the program's link on an in-process virtual drive, as
// connected to a drive with the drive register and the analog filter.
#include "drive/OperateRegisters.h"
#include "model/Connection.h"
#include "tests/ui/support/DriveLinkFixture.h"

class OperateFixture : public DriveLinkFixture {
protected:
    explicit OperateFixture(SimFixtureOptions options = {}) : DriveLinkFixture(options) {}

    void SetUp() override {
        DriveLinkFixture::SetUp();
        if (HasFatalFailure()) return;
        Connected = 1;
        DriveRegisterAvailable = 1;
        AnalogInputFilterAvailable = 1;
        DriveStatus = 0;
        DriveRegisterValue = 0;
    }
    void TearDown() override {
        Connected = 0;
        DriveLinkFixture::TearDown();
        SelectDictionary(false);
    }
};
