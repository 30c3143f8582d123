// The About box, laid out in dialog units.
#include "ui/about_dialog.h"

#include "protocol/target_facts.h"
#include "ui/dialog_layout.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <string>

namespace halyard {
namespace {

constexpr int kAboutWidthDu = 225;
constexpr int kAboutHeightDu = 78;
constexpr int kIconDu = 20;

// The text is a std::string because the version line is joined at start-up; the object name is a
// borrowed pointer and must be a literal.
struct AboutText {
    const char* objectName;
    std::string text;
    int x, y, width, height;
};

const AboutText kTexts[] = {
    {"aboutName", kAboutName, 41, 13, 85, 8},
    {"aboutVersion", std::string("Version ") + kHalyardVersion, 41, 26, 80, 8},
    {"aboutNotice", kAboutNotice, 41, 40, 170, 8},
};

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(kAboutCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Every position below goes through this scale, measured once from the dialog's font; a font
    // set later would not move the controls.
    const DialogUnitScale scale(font());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setAccessibleName(QStringLiteral("Icon"));
    const QRect iconRect = scale.rect(14, 14, kIconDu, kIconDu);
    icon->setPixmap(QIcon(QStringLiteral(":/halyard/halyard.png")).pixmap(iconRect.size()));
    icon->setGeometry(iconRect);

    for (const AboutText& t : kTexts) {
        auto* label = new QLabel(QString::fromStdString(t.text), this);
        label->setObjectName(QString::fromLatin1(t.objectName));
        label->setAccessibleName(label->text());
        QRect r = scale.rect(t.x, t.y, t.width, t.height);
        // The table's size is a minimum: a text wider in this font grows right and down from its
        // fixed corner. The notice ends at 41 + 170 = 211 of 225 units, which is the room it has
        // to grow.
        r.setWidth(std::max(r.width(), label->sizeHint().width()));
        r.setHeight(std::max(r.height(), label->sizeHint().height()));
        label->setGeometry(r);
    }

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setAccessibleName(QStringLiteral("OK"));
    ok->setDefault(true);
    // The button ends at 168 + 50 = 218 across and 57 + 14 = 71 down, leaving 7 units to the right
    // and bottom edges.
    ok->setGeometry(scale.rect(168, 57, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(scale.x(kAboutWidthDu), scale.y(kAboutHeightDu));
}

}  // namespace halyard
