// The Help menu: finding the manual relative to the working directory of the
// moment, the two messages when it is missing or cannot be opened, and the
// About box.
#include "tests/ui/dialog_fixture.h"

#include "ui/about_dialog.h"
#include "ui/help.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>

namespace halyard::test {
namespace {

// Runs the Help menu and the document search from a scratch folder laid out like an installation.
// SetUp makes install/bin the current directory, so the Documents folder the tests fill lies two
// levels above it. The Contents test triggers the window's own action and reads the result from a
// BoxWatcher and from the fixture's openedDocuments, with openerSucceeds deciding whether the
// viewer starts. The About test has to look at its box from a timer while that box is still open.
class HelpTest : public DialogTest {
public:
    // The program runs in <tmp>/install/bin; the manual lives in <tmp>/Documents.
    void SetUp() override
    {
        DialogTest::SetUp();
        QDir(workDir()).mkpath("install/bin");
        ASSERT_TRUE(QDir::setCurrent(pathIn("install/bin")));
    }
    QAction* menuAction(const char* name) { return dialog().findChild<QAction*>(QString::fromLatin1(name)); }
};

TEST_F(HelpTest, FindsTheFirstMatchingDocumentTwoLevelsUp)
{
    struct Case {
        const char* name;
        QStringList files;  // created in <tmp>/Documents
        QString found;      // file name, or empty
    };
    // The near misses show that both parts of the name count: manual.pdf lacks the word and
    // Halyard.txt lacks the extension. In the last row B is created first and A is still expected,
    // lower-case h included.
    const Case cases[] = {
        {"no Documents folder", {}, ""},
        {"no matching file", {"manual.pdf", "Halyard.txt"}, ""},
        {"one match", {"KX40x Halyard User Guide.pdf", "notes.pdf"}, "KX40x Halyard User Guide.pdf"},
        {"two matches: the first by name", {"B-Halyard.pdf", "A-halyard-guide.pdf"}, "A-halyard-guide.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sees only its own files. The first row writes none, so the folder stays absent
        // for it.
        QDir(pathIn("Documents")).removeRecursively();
        for (const QString& f : c.files)
            writeFile("Documents/" + f, "%PDF-1.4\n");
        const QString found = findHelpDocument(QDir::currentPath());
        if (c.found.isEmpty())
            EXPECT_EQ(found, "");
        else
            EXPECT_EQ(QFileInfo(found).canonicalFilePath(), QFileInfo(pathIn("Documents/" + c.found)).canonicalFilePath());
    }
}

TEST_F(HelpTest, ContentsOpensTheDocumentOrSaysWhyNot)
{
    BoxWatcher boxes;
    menuAction("helpContentsAction")->trigger();
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Can't find help document!"});
    EXPECT_TRUE(openedDocuments.empty());

    const QString manual = writeFile("Documents/KX40x Halyard.pdf", "%PDF-1.4\n");
    openerSucceeds = false;
    menuAction("helpContentsAction")->trigger();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, "Can't open the help document! Please confirm the installation of PDF reader. ");
    EXPECT_EQ(boxes.boxes[1].title, "KX40x Halyard");
    EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::NoIcon);

    openerSucceeds = true;
    menuAction("helpContentsAction")->trigger();
    EXPECT_EQ(boxes.boxes.size(), 2u) << "no message when the viewer started";
    // The refused attempt is recorded too: one entry from it and one from this success make two,
    // while the search that found nothing added none.
    ASSERT_EQ(openedDocuments.size(), 2u);
    EXPECT_EQ(QFileInfo(openedDocuments.back()).canonicalFilePath(), QFileInfo(manual).canonicalFilePath());
    EXPECT_TRUE(QDir::current().absolutePath().endsWith("install/bin")) << "the working directory stays";
}

TEST_F(HelpTest, OpeningAMissingFileFailsWithoutStartingAnything)
{
    EXPECT_FALSE(openWithAssociatedViewer(pathIn("no-such.pdf")));
}

TEST_F(HelpTest, AboutShowsNameVersionAndNotice)
{
    QString caption;
    QStringList texts;
    bool hasIcon = false;
    // trigger() does not return while the modal box is open, so the inspection is queued
    // beforehand and runs inside the box's event loop. The click on aboutOk ends that loop, and
    // the captured locals outlive it.
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        caption = about->windowTitle();
        for (QLabel* label : about->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull())
                hasIcon = true;
            else
                texts << label->text();
        }
        about->findChild<QPushButton*>("aboutOk")->click();
    });
    menuAction("helpAboutAction")->trigger();
    EXPECT_EQ(caption, "About KX40x Halyard");
    EXPECT_TRUE(texts.contains("KX40x Halyard"));
    EXPECT_TRUE(texts.contains("Version 1.30"));
    EXPECT_EQ(texts.size(), 3) << "name, version and a notice line";
    EXPECT_TRUE(hasIcon);
}

}  // namespace
}  // namespace halyard::test
