// How the configuration windows look: headings over their columns, columns wide
// enough for their texts, captions, dialog buttons and the value input box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>

#include "app/ui/MainWindow.h"
#include "app/ui/TConfig_DrvInstall.h"
#include "app/ui/TSCAN_NETInstall.h"
#include "config/ui/TCMD_STRUCT.h"
#include "config/ui/TCONFIG_DEVICE.h"
#include "config/ui/TConfig_Drv.h"
#include "config/ui/TForm_Index_Table.h"
#include "config/ui/TOBJ_LIST.h"
#include "config/ui/TSCAN_NET.h"
#include "config/ui/TSRVC.h"
#include "config/ui/TUSER_VARIABLES.h"
#include "tests/ui/config/cfg_window_fixture.h"

namespace {

// Where text is drawn in a band of an image: the left edge of each run of dark pixels,
// runs closer than `gap` pixels counting as one word. Underscores are drawn lighter
// than the letters, so mid-grey counts as ink.
std::vector<int> WordStarts(const QImage& image, int top, int bottom, int right, int gap) {
    std::vector<int> starts;
    int lastInk = -1000;
    for (int x = 0; x < std::min(image.width(), right); ++x) {
        bool ink = false;
        for (int y = std::max(0, top); y <= std::min(image.height() - 1, bottom) && !ink; ++y)
            ink = qGray(image.pixel(x, y)) < 140;
        if (!ink) continue;
        if (x - lastInk > gap) starts.push_back(x);
        lastInk = x;
    }
    return starts;
}

struct ListWords {
    std::vector<int> heading;  // the titles above the lines
    std::vector<int> line;     // the first line's words
};

// Reads the list as a user sees it: the band above its lines and its first line.
ListWords Words(QListWidget* list) {
    list->clearSelection();
    list->setCurrentRow(-1);
    if (list->item(0)->data(Qt::CheckStateRole).isValid()) list->item(0)->setCheckState(Qt::Unchecked);
    QApplication::processEvents();
    const QImage image = list->grab().toImage();
    if (const char* dir = std::getenv("TQR_DEBUG_DIR")) image.save(QString(dir) + "/" + list->objectName() + ".png");
    const int space = QFontMetrics(list->font()).horizontalAdvance(' ');
    const int gap = space * 8 / 10;
    const QPoint viewport = list->viewport()->pos();
    QRect row = list->visualItemRect(list->item(0)).translated(viewport);
    const int right = list->viewport()->geometry().right();
    return {WordStarts(image, list->frameWidth() + 2, viewport.y() - 2, right, gap),
            WordStarts(image, row.top() + 1, row.bottom(), right, gap)};
}

std::string Dump(const std::vector<int>& xs) {
    std::string s;
    for (int x : xs) s += std::to_string(x) + " ";
    return s;
}

TEST(ColumnHeadings, DriveObjectHeadingsStandOverTheirColumns) {
    DriveSession s;
    TConfig_Drv w(MainWindowLinks{});
    w.show();
    QApplication::processEvents();
    for (int tab : {0, kVariablesTab}) {
        w.PageControl2->setCurrentIndex(tab);
        QListWidget* list = w.List(tab);
        ASSERT_GT(list->count(), 0);
        // "1021  AUTO_Inv_Boost      = 0 (0H)": index, name, "=", value, hex value.
        const ListWords words = Words(list);
        SCOPED_TRACE(Dump(words.heading) + "/ " + Dump(words.line));
        ASSERT_EQ(words.heading.size(), 3u);
        ASSERT_GE(words.line.size(), 4u);
        EXPECT_NEAR(words.heading[0], words.line[0], 3) << "Index";
        EXPECT_NEAR(words.heading[1], words.line[1], 3) << "Description";
        EXPECT_NEAR(words.heading[2], words.line[3], 3) << "Value";
    }
}

TEST(ColumnHeadings, ObjectListIndexHeadingStandsOverTheIndexes) {
    DriveSession s;
    TOBJ_LIST list([](const QString&) { return true; });
    list.show();
    list.Rebuild();
    QApplication::processEvents();
    // Line 0 is a category heading: look at the first object's line.
    delete list.Lista->takeItem(0);
    const ListWords words = Words(list.Lista);
    SCOPED_TRACE(Dump(words.heading) + "/ " + Dump(words.line));
    ASSERT_EQ(words.heading.size(), 2u);
    ASSERT_EQ(words.line.size(), 2u);
    EXPECT_NEAR(words.heading[0], words.line[0], 3) << "Description";
    EXPECT_NEAR(words.heading[1], words.line[1], 3) << "Index";
    // The heading lies within the list's frame, left of its scroll bar.
    EXPECT_LT(words.heading[1], list.Lista->viewport()->geometry().right());
}

// The x of a control in the rows' group, so headings and controls compare directly.
int XIn(QWidget* w, QWidget* area) { return w->mapTo(area, QPoint(0, 0)).x(); }

TEST(ColumnHeadings, CommandHeadingsStayOverTheirControlsAsRowsComeAndGo) {
    DriveSession s("indexing");
    TCMD_STRUCT w(MainWindowLinks{});
    w.show();
    QWidget* area = w.rows[0].CMDBOX->parentWidget();
    auto headingXs = [&] {
        QApplication::processEvents();
        std::vector<int> xs;
        for (QLabel* h : w.headings) xs.push_back(XIn(h, area));
        return xs;
    };
    w.NCMDS->setValue(1);
    const std::vector<int> one = headingXs();
    w.NCMDS->setValue(kCommandEntries);
    for (int r = 0; r < kCommandEntries; ++r) w.rows[std::size_t(r)].CMDBOX->setCurrentIndex(3);
    w.rows[2].CHKBOX->click();     // Parameter #0 from a variable
    w.rows[3].AN_CHKBOX->click();  // velocity from the electric gear
    const std::vector<int> all = headingXs();
    EXPECT_EQ(one, all);
    for (int r = 0; r < kCommandEntries; ++r) {
        const auto& row = w.rows[std::size_t(r)];
        QWidget* param = row.Param->isVisible() ? static_cast<QWidget*>(row.Param) : row.VARBOX;
        QWidget* vel = row.Vel->isVisible() ? static_cast<QWidget*>(row.Vel) : row.EG;
        const std::pair<int, QWidget*> columns[] = {{0, row.NUMLAB}, {1, row.CMDBOX}, {3, param},
                                                    {4, row.Accel},  {5, row.Decel},  {7, vel}};
        for (const auto& [column, control] : columns) {
            ASSERT_TRUE(control->isVisible()) << control->objectName().toStdString();
            EXPECT_EQ(XIn(control, area), all[std::size_t(column)]) << control->objectName().toStdString();
        }
    }

    // No commands: no headings over nothing, a line that says what to do instead.
    EXPECT_FALSE(w.NoCommands->isVisible());
    w.NCMDS->setValue(0);
    QApplication::processEvents();
    EXPECT_TRUE(w.NoCommands->isVisible());
    for (QLabel* h : w.headings) EXPECT_FALSE(h->isVisible());
    EXPECT_GT(w.NoCommands->height(), area->height() / 2);  // it fills the area
}

TEST(UserVariables, TheNameColumnFitsTheLongestName) {
    DriveSession s;
    TUSER_VARIABLES dialog;
    dialog.show();
    QApplication::processEvents();
    QTableWidget* grid = dialog.StringGrid1;
    ASSERT_GT(grid->rowCount(), 0);
    const QFontMetrics fm(grid->font());
    int widest = 0;
    for (int r = 0; r < grid->rowCount(); ++r) widest = std::max(widest, fm.horizontalAdvance(grid->item(r, 0)->text()));
    EXPECT_GE(fm.horizontalAdvance("User_Float_Var[15]"), 110);  // wider than the designed column
    EXPECT_GE(grid->columnWidth(0), widest + 6);                   // text and its margins
    EXPECT_GE(grid->columnWidth(1), 180);                          // the alias column keeps its room
    EXPECT_LE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width() + 1);
}

TEST(WindowLooks, ConfigurationDialogsHaveACaptionAndOnlyACloseButton) {
    DriveSession s;
    TForm1 form(nullptr);
    const ConfigWindows config = InstallConfigWindows(form);
    const BusWindows bus = InstallBusTools(form);
    TUSER_VARIABLES aliases;
    EXPECT_EQ(config.cmdStruct->indexTable->windowTitle(), "Indexing Modalities");
    // The two feature windows are windows of their own on the desktop (they minimise on
    // their own, and do not stay above the main window); the dialogs carry a close button only.
    for (QDialog* w : std::initializer_list<QDialog*>{config.configDrv, config.cmdStruct}) {
        EXPECT_EQ(w->parentWidget(), nullptr) << w->objectName().toStdString();
        EXPECT_EQ(w->windowFlags() & Qt::WindowType_Mask, Qt::Window) << w->objectName().toStdString();
        EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint) << w->objectName().toStdString();
    }
    for (QDialog* d : std::initializer_list<QDialog*>{config.objectList, config.cmdStruct->indexTable, &aliases,
                                                      bus.srvc, bus.scanNet, bus.configDevice}) {
        const Qt::WindowFlags f = d->windowFlags();
        EXPECT_FALSE(d->windowTitle().isEmpty()) << d->objectName().toStdString();
        EXPECT_FALSE(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << d->objectName().toStdString();
        EXPECT_TRUE(f & Qt::WindowCloseButtonHint) << d->objectName().toStdString();
    }
}

TEST(UpdateValue, TheInputBoxNamesTheObjectBeingEdited) {
    DriveSession s;
    TConfig_Drv w(MainWindowLinks{});
    w.FillObjectLists();
    QListWidget* list = w.List(0);
    list->setCurrentItem(ItemOf(list, "1010"));
    s.prompts.inputs.push_back(std::nullopt);  // cancelled
    w.ListaDblClick(list);
    EXPECT_EQ(s.prompts.Last().kind, ScriptedPrompts::Shown::Input);
    EXPECT_EQ(s.prompts.Last().title, "Update Value");
    EXPECT_EQ(s.prompts.Last().text, "Min_Current\nInsert Item New Value");
}

}  // namespace

namespace {

// With TQR_SCREENSHOT_DIR set, saves the windows above as a user sees them (docs/).
TEST(Screenshots, ConfigurationWindows) {
    const char* dir = std::getenv("TQR_SCREENSHOT_DIR");
    if (!dir) GTEST_SKIP() << "TQR_SCREENSHOT_DIR not set";
    const QString out(dir);
    DriveSession s("indexing");
    TForm1 form(nullptr);
    const ConfigWindows w = InstallConfigWindows(form);
    ASSERT_EQ(GetObjectsFromDrive(1).connectionFailed, false);
    w.configDrv->show();
    QApplication::processEvents();
    w.configDrv->grab().save(out + "/config_drv.png");

    CommandsStructure.NumCmds = 3;
    CommandsStructure.Commands[0].SetCmd(0x0104);
    CommandsStructure.Commands[0].SetPar0(500);
    CommandsStructure.Commands[1].SetCmd(0x0100);
    CommandsStructure.Commands[2].SetCmd(0x0105);
    CommandsStructure.Commands[2].SetPar0(-1200);
    w.cmdStruct->show();
    w.cmdStruct->ShowRecord();
    QApplication::processEvents();
    w.cmdStruct->grab().save(out + "/cmd_struct.png");
    w.cmdStruct->NCMDS->setValue(0);
    QApplication::processEvents();
    w.cmdStruct->grab().save(out + "/cmd_struct_empty.png");
    w.cmdStruct->indexTable->show();
    QApplication::processEvents();
    w.cmdStruct->indexTable->grab().save(out + "/index_table.png");

    w.objectList->show();
    QApplication::processEvents();
    w.objectList->grab().save(out + "/obj_list.png");

    TUSER_VARIABLES aliases;
    aliases.show();
    QApplication::processEvents();
    aliases.grab().save(out + "/user_vars.png");
}

}  // namespace
