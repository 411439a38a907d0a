// The main window's Open Cfg and Save Cfg: a refused file says why, naming the line, and
// changes nothing; a save never replaces a special file.
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>

#include "model/ConfigurationFile.h"
#include "tests/ui/app/AppFixture.h"

namespace {

using ConfigFilesTest = AppFixture;

TEST_F(ConfigFilesTest, OpenCfgRefusesAValueItsObjectCannotHold) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("bad.cfg").toStdString();
    // Four CRLF lines. The fourth sets object 1011 to 12345, which is read as hexadecimal (74565)
    // and lies beyond one register's range of -32768 to 65535.
    std::ofstream(path, std::ios::binary) << "TQR MODBUS MON\r\n1011\r\nDRV_OBJ\r\n1011 12345 0.000000 1\r\n";
    const int row = FindObjectRow(0x1011);
    // A known value, so the test can show that the refused file changed nothing.
    ObjectValueCache[std::size_t(row)].intValue = 2000;
    const int watched = form->Lista_Mon->count();
    script.files.push_back(QString::fromStdString(path));
    form->OpenCfgFile1Click();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Last().text,
              "Invalid Value in Configuration File!\n"
              "line 4: Max_Current holds one register: a value from -32768 to 65535, not 74565 (12345H)");
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
    // The cache and the watch list stay as they were.
    EXPECT_EQ(ObjectValueCache[std::size_t(row)].intValue, 2000);
    EXPECT_EQ(form->Lista_Mon->count(), watched);
}

TEST_F(ConfigFilesTest, SaveCfgNeverReplacesASpecialFile) {
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("fifo.cfg").toStdString();
    // A FIFO stands in place of the chosen file; opening it for writing would block until some
    // reader opened it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    script.files.push_back(QString::fromStdString(fifo));
    form->SaveCfgFile1Click();
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Last().text,
              QString::fromStdString("Error Saving Configuration File!\n" + fifo + " is not a regular file: nothing was saved"));
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The folder still holds only the FIFO, so no other file was left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
}

}  // namespace
