// What the real message boxes, file dialogs and desktop hand-offs look like and do:
// line breaks, title room, dialog buttons, starting folders, and saying so when no
// program can open a result file, an e-mail or a call.
#include <QApplication>
#include <QInputDialog>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include <gtest/gtest.h>

#include "app/ui/SupportDialogs.h"
#include "comm/ui/PortListDialog.h"
#include "comm/ui/SetupDialog.h"
#include "common/ui/OpenExternal.h"
#include "model/ConfigurationFile.h"
#include "tests/ui/app/AppFixture.h"

namespace {

// Replaces the desktop's URL handler for one test: records the URLs, and answers as
// a desktop with no program for them would.
struct NoDesktopPrograms {
    NoDesktopPrograms() : saved(UrlOpener()) {
        UrlOpener() = [this](const QUrl& url) {
            urls.push_back(url);
            return false;
        };
    }
    ~NoDesktopPrograms() { UrlOpener() = saved; }
    std::function<bool(const QUrl&)> saved;
    std::vector<QUrl> urls;
};

TEST(MessageBoxLooks, BreaksWrittenAsNewlineReturnShowOnceAndScriptsKeepTheText) {
    // "\n\r" is how the drive's and the files' texts break lines.
    std::unique_ptr<QMessageBox> box(
        NewMessageBox(MessageIcon::Error, kTitleSystemMessage, "Line one\n\rLine two\r\nLine three", false));
    EXPECT_EQ(box->text(), "Line one\nLine two\nLine three");
    EXPECT_EQ(BoxText("a\n\n\rb"), "a\n\nb");  // a real blank line stays
    if (const char* dir = std::getenv("TQR_SCREENSHOT_DIR")) {
        std::unique_ptr<QMessageBox> shot(NewMessageBox(MessageIcon::Information, kTitleSystemMessage,
                                                        "Drive Parameters stored in\n\rnon volatile RAM!", false));
        shot->show();
        QApplication::processEvents();
        shot->grab().save(QString(dir) + "/message_box.png");
    }

    ScriptedPrompts script;
    Ui().ShowMessage("Line one\n\rLine two", kTitleSystemMessage, MessageIcon::Error);
    EXPECT_EQ(script.Last().text, "Line one\n\rLine two");
}

TEST(MessageBoxLooks, ANarrowBoxIsWideEnoughForItsTitleInATitleBar) {
    for (const QString& title : {kTitleSystemMessage, kTitleSystemInformation, kTitleWarningMessage}) {
        std::unique_ptr<QMessageBox> box(NewMessageBox(MessageIcon::Information, title, "Done!", false));
        box->show();
        QApplication::processEvents();
        // A window manager's title bar: the title in a bold font, the window's icon and
        // its close button (about 32 pixels each) and margins.
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int needed = QFontMetrics(bold).horizontalAdvance(title) + 3 * 32;
        EXPECT_GE(box->width(), needed) << title.toStdString();
        box->hide();
    }
}

TEST(MessageBoxLooks, AnInputBoxIsWideEnoughForItsTitleInATitleBar) {
    for (const QString& title : {QString("Final Customization"), QString("System Serial Number"),
                                 QString("Lot Systems Number")}) {
        std::unique_ptr<QInputDialog> box(NewInputDialog(title, "Insert:", "", false));
        box->show();
        QApplication::processEvents();
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int needed = QFontMetrics(bold).horizontalAdvance(title) + 3 * 32;
        EXPECT_GE(box->width(), needed) << title.toStdString();
        box->hide();
    }
}

// Every dialog asks the window manager for a close button only: without one, X11
// managers are told that every function is allowed and add minimize and maximize.
TEST(DialogButtons, DialogsOfferNeitherMinimizeNorMaximize) {
    TSetup setup;
    TFormEnumerateComPort ports(&setup);
    TAbout about;
    TFormCheckUpd check;
    TFormRemoteSupport support;
    for (QDialog* d : std::initializer_list<QDialog*>{&setup, &ports, &about, &check, &support}) {
        const Qt::WindowFlags f = d->windowFlags();
        EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Dialog) << d->objectName().toStdString();
        EXPECT_FALSE(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << d->objectName().toStdString();
        EXPECT_TRUE(f & Qt::WindowCloseButtonHint) << d->objectName().toStdString();
    }
}

TEST(DialogButtons, TheSetupDialogsCloseButtonLeavesAsExitDoes) {
    ScriptedPrompts script;
    TSetup setup;
    setup.show();
    setup.close();
    EXPECT_EQ(setup.result(), QDialog::Rejected);
    EXPECT_TRUE(script.shown.empty());
}

TEST(DesktopHandOff, MailAndSkypeSayWhenNoProgramCanTakeThem) {
    NoDesktopPrograms desktop;
    ScriptedPrompts script;
    TFormRemoteSupport support;
    SupportEndpoints ep = DefaultSupportEndpoints();
    support.SetEndpoints(ep);
    support.BitBtn1Click();  // Call by Skype
    support.BitBtn2Click();  // e-mail
    ASSERT_EQ(desktop.urls.size(), 2u);
    EXPECT_EQ(desktop.urls[0].scheme(), "skype");
    EXPECT_EQ(desktop.urls[1].scheme(), "mailto");
    ASSERT_EQ(script.Messages().size(), 2u);
    EXPECT_EQ(script.shown[0].text, CannotOpenText("Skype to call " + ep.skypeAccount));
    EXPECT_TRUE(script.shown[1].text.contains(ep.supportMail)) << script.shown[1].text.toStdString();
    EXPECT_TRUE(script.shown[1].text.contains("e-mail"));
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
}

class FolderAndResultTest : public AppFixture {};

TEST_F(FolderAndResultTest, CfgDialogsStartInTheRememberedFolderElseInDocuments) {
    // No folder remembered: the user's documents (their home when there are none),
    // never the folder the program was started in.
    Settings().openConfigFolder.fill(0);
    Settings().saveConfigFolder.fill(0);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString expected = QDir(documents).exists() ? documents : QDir::homePath();
    form->OpenCfgFile1Click();
    form->SaveCfgFile1Click();
    ASSERT_EQ(script.shown.size(), 2u);
    EXPECT_EQ(script.shown[0].folder, expected);
    EXPECT_EQ(script.shown[1].folder, expected);

    // A file saved in a folder: the next save starts there; a remembered folder that
    // has gone falls back to the documents again.
    QTemporaryDir dir;
    script.files.push_back(dir.filePath("saved.cfg"));
    form->SaveCfgFile1Click();
    form->SaveCfgFile1Click();
    EXPECT_EQ(QDir(script.Last().folder), QDir(dir.path()));
    const QString gone = dir.path();
    dir.remove();
    form->SaveCfgFile1Click();
    EXPECT_EQ(script.Last().folder, expected) << gone.toStdString();
}

TEST_F(FolderAndResultTest, ACompareResultThatNoProgramCanOpenIsNamedWithItsPath) {
    NoDesktopPrograms desktop;
    form->transferWait = [](int) {};
    form->Connect();
    ASSERT_EQ(Connected, 1);
    const int row = FindObjectRow(0x1015);
    ObjectValueCache[std::size_t(row)].intValue = int32_t(sim.Drive().Register32(0x1015)) + 1;
    const std::string path = ::testing::TempDir() + "/tqr-polish-compare.cfg";
    ASSERT_EQ(SaveConfiguration(path, {}), ConfigFileStatus::Ok);
    script.files.push_back(QString::fromStdString(path));
    form->CompareCfgFile1Click();
    ASSERT_EQ(desktop.urls.size(), 1u);
    const QString result = desktop.urls[0].toLocalFile();
    EXPECT_FALSE(result.isEmpty());
    EXPECT_EQ(script.Last().text, CannotOpenText("the compare result file " + result));
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
}

}  // namespace
