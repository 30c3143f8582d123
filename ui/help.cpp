// Finding and opening the help document.
#include "ui/help.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace halyard {

QString findHelpDocument(const QString& workingDirectory)
{
    const QDir helpFolder(QDir(workingDirectory).filePath(QString::fromLatin1(kHelpFolder)));
    // canonicalPath returns an empty string for a missing folder, hence the check first. It also
    // resolves the dots: from /opt/halyard/bin the folder becomes /opt/Documents.
    const QDir folder = helpFolder.exists() ? QDir(helpFolder.canonicalPath()) : QDir::root();
    const QStringList matches = folder.entryList({QString::fromLatin1(kHelpDocumentPattern)},
                                                 QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    if (matches.isEmpty())
        return {};
    return folder.filePath(matches.first());
}

bool openWithAssociatedViewer(const QString& path)
{
    // A folder is refused too, since openUrl could show it in a file manager and report success.
    if (!QFileInfo(path).isFile())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// The opener runs only for a document that was found. It must hold a callable, as an empty
// std::function throws when called.
std::optional<std::string> openHelpDocument(const QString& workingDirectory, const DocumentOpener& opener)
{
    const QString document = findHelpDocument(workingDirectory);
    if (document.isEmpty())
        return std::string(texts::kHelpNotFound);
    if (!opener(document))
        return std::string(texts::kHelpOpenFailed);
    return std::nullopt;
}

}  // namespace halyard
