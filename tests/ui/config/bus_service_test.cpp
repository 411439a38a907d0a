// The main window's scan service: the poll stops while the scan window is open and
// the window reconnects afterwards.
#include <QAction>
#include <QPushButton>
#include <QTimer>

#include "app/ui/TSCAN_NETInstall.h"
#include "config/ui/TCONFIG_DEVICE.h"
#include "config/ui/TSCAN_NET.h"
#include "config/ui/TSRVC.h"
#include "tests/ui/app/AppFixture.h"

namespace {

class ScanService : public AppFixture {};

TEST_F(ScanService, StopsThePollWhileOpenThenReconnectsAndPollsAgain) {
    form->Connect();
    ASSERT_EQ(Connected, 1);
    form->Timer1->start();
    TCONFIG_DEVICE config(Engine(), Settings());
    TSCAN_NET scan(Engine(), Settings(), &config);
    sim.Drive().ClearRequestLog();
    bool pollStoppedWhileOpen = false;
    // The zero-delay timer fires from the event loop that runs while the scan service is open. It
    // records whether the poll timer stopped, then closes the scan window so RunScanService can
    // return.
    QTimer::singleShot(0, [&] {
        pollStoppedWhileOpen = !form->Timer1->isActive();
        scan.close();
    });

    RunScanService(*form, scan);

    EXPECT_TRUE(pollStoppedWhileOpen);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(Connected, 1);
    // The request log was cleared before the service ran. A function 03 read at 4000h found here
    // must therefore come from after the window closed.
    EXPECT_FALSE(Requests(0x03, 0x4000).empty());  // the connection was made again
}

TEST_F(ScanService, InstalledCommandsOpenTheirWindows) {
    const BusWindows w = InstallBusTools(*form);
    auto* button = form->findChild<QPushButton*>("Button20");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(form->findChild<QAction*>("ScanConfigService1"), nullptr);
    bool protocolShown = false;
    // The protocol window is checked and rejected from inside its own event loop, which lets the
    // button click return.
    QTimer::singleShot(0, [&] {
        protocolShown = w.srvc->isVisible();
        w.srvc->reject();
    });
    button->click();
    EXPECT_TRUE(protocolShown);
}

}  // namespace
