// The three Open file actions: what their file dialogs are asked for
// (filters, initial folders), what a good, a bad and a cancelled choice
// change, and that the data combo only shows the chosen path.
#include "tests/ui/dialog_fixture.h"

#include <QCheckBox>
#include <QFileDialog>

namespace halyard::test {
namespace {

using OpenFileTest = DialogTest;

TEST_F(OpenFileTest, FiltersAreTheOnesQtFileDialogsUnderstand)
{
    QFileDialog images;
    // Qt splits a filter string at each ";;", so the image constant gives two entries and the NVDS
    // constant one.
    images.setNameFilter(QString::fromLatin1(kImageFileFilter));
    EXPECT_EQ(images.nameFilters(), (QStringList{"Bin Files(*.bin)", "Hex Files(*.hex)"}));
    QFileDialog nvds;
    nvds.setNameFilter(QString::fromLatin1(kNvdsFileFilter));
    EXPECT_EQ(nvds.nameFilters(), QStringList{"Configuration Files(*.nvds)"});
}

TEST_F(OpenFileTest, ApplicationChoiceLoadsTheImageAndTicksItsBox)
{
    CHalyardDlg& dlg = dialog();
    // The box starts unticked and Start disabled, so that the later checks can only pass if
    // choosing the file changed them.
    setChecked("downloadAppCheck", false);
    ASSERT_FALSE(startButton()->isEnabled());

    // Bytes 4..7 give the reset address.
    QByteArray bytes = pagePattern(64);
    // Read with the lowest byte first, D5 10 00 00 is 0x000010D5. The field shows 0x100010D4: bit
    // 0 is cleared and 0x10000000 is added.
    bytes[4] = char(0xD5);
    bytes[5] = char(0x10);
    bytes[6] = 0;
    bytes[7] = 0;
    // nextFile is the answer the next file dialog gives, and an empty one stands for Cancel. Each
    // dialog also adds an entry to choices, which holds what it was asked for.
    nextFile = writeFile("good.bin", bytes);
    BoxWatcher boxes;
    dlg.OnOpenAppFile();

    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].filter, "Bin Files(*.bin);;Hex Files(*.hex)");
    EXPECT_EQ(choices[0].initialFolder, "") << "no BinFiles folder: the dialog's own default";
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(combo("appFileCombo")->currentText(), nextFile);
    EXPECT_EQ(dlg.lastAppPath(), nextFile.toStdString());
    EXPECT_TRUE(check("downloadAppCheck")->isChecked());
    EXPECT_TRUE(check("verifyCheck")->isChecked());
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_EQ(dlg.images().app.length, 64u);
    EXPECT_EQ(dlg.field(Field::ResetAddress), "0x100010D4");

    // The next dialog starts at the file picked last, file name included.
    nextFile.clear();
    dlg.OnOpenAppFile();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].initialFolder, pathIn("good.bin"));
    EXPECT_EQ(combo("appFileCombo")->currentText(), pathIn("good.bin")) << "cancel changes nothing";
}

TEST_F(OpenFileTest, ApplicationDialogStartsInBinFilesTwoLevelsUp)
{
    // From x/y, two levels up is the work folder, where BinFiles now exists. Both paths are
    // compared in canonical form, so a result written with ".." parts still matches.
    QDir(workDir()).mkpath("BinFiles");
    QDir(workDir()).mkpath("x/y");
    ASSERT_TRUE(QDir::setCurrent(pathIn("x/y")));
    dialog().OnOpenAppFile();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(QDir(choices[0].initialFolder).canonicalPath(), QDir(pathIn("BinFiles")).canonicalPath());
    EXPECT_TRUE(QDir::current().absolutePath().endsWith("x/y")) << "the working directory stays";
}

TEST_F(OpenFileTest, BadApplicationFileShowsItsMessageAndLeavesTheBoxes)
{
    // The first call to dialog() builds the window, which must exist before its controls can be
    // set.
    dialog();
    setChecked("downloadAppCheck", false);
    // Six bytes leave a remainder of 2 when divided by 4, so the length check refuses the file.
    nextFile = writeFile("six.bin", QByteArray(6, 'a'));
    BoxWatcher boxes;
    dialog().OnOpenAppFile();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Application file length is not 4 integer times, Please check it!");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(check("downloadAppCheck")->isChecked());
    EXPECT_FALSE(startButton()->isEnabled());
    EXPECT_EQ(combo("appFileCombo")->currentText(), nextFile) << "the path is taken all the same";
}

TEST_F(OpenFileTest, NvdsChoiceLoadsAndTicksDownloadConfiguration)
{
    CHalyardDlg& dlg = dialog();
    nextFile = writeFile("cfg.nvds", pagePattern(4096));
    BoxWatcher boxes;
    dlg.OnOpenNvdsFile();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].filter, "Configuration Files(*.nvds)");
    EXPECT_EQ(choices[0].initialFolder, "");
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(check("downloadNvdsCheck")->isChecked());
    EXPECT_EQ(combo("nvdsFileCombo")->currentText(), nextFile);
    EXPECT_EQ(dlg.lastNvdsPath(), nextFile.toStdString());

    // 4100 is 4 times 1025, so the multiple-of-4 rule is met and only the size limit can refuse
    // it. The 4096 bytes loaded above still fit.
    nextFile = writeFile("big.nvds", pagePattern(4100));
    dlg.OnOpenNvdsFile();
    // The second dialog starts at the file that loaded before, as the application's dialog does.
    EXPECT_EQ(choices[1].initialFolder, pathIn("cfg.nvds"));
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Configuration file size is out of range!"});
}

TEST_F(OpenFileTest, DataComboShowsOnlyTheChosenPath)
{
    CHalyardDlg& dlg = dialog();
    nextFile = writeFile("data.bin", pagePattern(16));
    dlg.OnOpenDataFile();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].filter, "Bin Files(*.bin);;Hex Files(*.hex)");
    EXPECT_EQ(choices[0].initialFolder, "");
    EXPECT_EQ(combo("dataFileCombo")->currentText(), nextFile);
    EXPECT_EQ(dlg.dataFilePath(), nextFile.toStdString());
    EXPECT_FALSE(check("downloadDataCheck")->isChecked()) << "nothing is read or ticked";

    // The combo's text and the stored path are separate here: only the file dialog sets the path.
    type("dataFileCombo", "/typed/elsewhere.bin");
    EXPECT_EQ(dlg.dataFilePath(), nextFile.toStdString()) << "typing changes nothing";

    // Cancel differs from the application's dialog, which keeps its earlier path. Here the path
    // becomes empty, and a Start with the data box ticked then reports it as missing.
    nextFile.clear();
    dlg.OnOpenDataFile();
    EXPECT_EQ(dlg.dataFilePath(), "");
    EXPECT_EQ(combo("dataFileCombo")->currentText(), "") << "cancelling clears the data path";
}

}  // namespace
}  // namespace halyard::test
