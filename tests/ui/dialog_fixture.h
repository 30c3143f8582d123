// What the dialog tests share: a fixture that gives each test a working
// directory of its own (so the settings file is the test's own), the real
// dialog built in it, access to its controls by object name, the operator's
// ways of choosing, and a watcher that reads and dismisses message boxes.
#pragma once

#include "tests/support/test_bytes.h"
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halyard::test {

// Limit against hangs; waits end as soon as their condition holds.
inline constexpr int kWaitLimitMs = 30000;
// How often the box watcher looks for a modal box.
inline constexpr int kBoxPollMs = 5;

// Processes events until done() holds or the limit has passed.
inline bool waitFor(const std::function<bool()>& done, int limitMs = kWaitLimitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QTest::qWait(2);
    }
    return true;
}

struct SeenBox {
    std::string title;
    std::string text;
    std::string detail;  // informative text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
    bool hasOk = false;
};

// Looks for an application-modal message box every few milliseconds (also
// inside the box's own event loop), records it and dismisses it with OK, or
// hands it to onBox when that is set.
class BoxWatcher {
public:
    BoxWatcher()
    {
        m_timer.setInterval(kBoxPollMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    std::vector<SeenBox> boxes;
    // Called with a new box instead of pressing OK; the box stays open unless
    // the handler closes it.
    std::function<void(QMessageBox*)> onBox;

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const SeenBox& b : boxes)
            out.push_back(b.text);
        return out;
    }

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == m_last)
            return;
        m_last = box;
        SeenBox seen;
        seen.title = box->windowTitle().toStdString();
        seen.text = box->text().toStdString();
        seen.detail = box->informativeText().toStdString();
        seen.icon = box->icon();
        seen.buttonCount = static_cast<int>(box->buttons().size());
        seen.hasOk = box->button(QMessageBox::Ok) != nullptr;
        boxes.push_back(seen);
        if (onBox)
            onBox(box);
        else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    QTimer m_timer;
    QPointer<QMessageBox> m_last;
};

class DialogTest : public testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir()));
    }

    void TearDown() override
    {
        m_dialog.reset();
        QDir::setCurrent(m_previousDir);
    }

    bool hasDialog() const { return m_dialog != nullptr; }

    // The test's own working directory (where the settings file lives).
    QString workDir() const { return m_dir.path(); }
    QString pathIn(const QString& name) const { return QDir(workDir()).filePath(name); }
    QString settingsPath() const { return pathIn(QStringLiteral("KX40x Halyard.ini")); }

    // Builds the dialog in the working directory and shows it. Open file
    // dialogs and the PDF viewer are stand-ins that record what they were
    // asked.
    CHalyardDlg& dialog()
    {
        if (!m_dialog) {
            m_dialog = std::make_unique<CHalyardDlg>();
            m_dialog->setFileChooser([this](QWidget*, const FileChoice& choice) {
                choices.push_back(choice);
                return nextFile;
            });
            m_dialog->setDocumentOpener([this](const QString& path) {
                openedDocuments.push_back(path);
                return openerSucceeds;
            });
            m_dialog->show();
        }
        return *m_dialog;
    }
    void closeDialog() { m_dialog.reset(); }

    template <typename W>
    W* control(const char* name)
    {
        W* w = dialog().findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QComboBox* combo(const char* name) { return control<QComboBox>(name); }
    QCheckBox* check(const char* name) { return control<QCheckBox>(name); }
    QPushButton* startButton() { return control<QPushButton>("startButton"); }

    // The operator picks an entry of a drop-down list.
    void choose(const char* comboName, const QString& text)
    {
        QComboBox* c = combo(comboName);
        const int index = c->findText(text);
        ASSERT_GE(index, 0) << comboName << ": no entry " << text.toStdString();
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
    // The operator types into an editable combo.
    void type(const char* comboName, const QString& text) { combo(comboName)->setEditText(text); }
    // The operator clicks a check box until it shows the state.
    void setChecked(const char* name, bool checked)
    {
        QCheckBox* box = check(name);
        if (box->isChecked() != checked)
            box->click();
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = pathIn(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    static QByteArray pagePattern(int size, int seed = 1)
    {
        const Bytes b = test::pagePattern(static_cast<std::size_t>(size), static_cast<std::uint8_t>(seed));
        return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
    }
    QByteArray readSettings() const
    {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Waits until the dialog has no worker any more.
    bool waitRunGone() { return waitFor([this] { return !dialog().runActive(); }); }

    std::vector<FileChoice> choices;
    QString nextFile;  // what the stand-in Open file dialog returns ("" = cancelled)
    std::vector<QString> openedDocuments;
    bool openerSucceeds = true;

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<CHalyardDlg> m_dialog;
};

}  // namespace halyard::test
