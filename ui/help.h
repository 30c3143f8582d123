// The Help menu's "Contents...": the user manual is the first "*Halyard*.pdf"
// in "../../Documents/" relative to the working directory at the moment of
// the command, opened with the system's default viewer for PDF documents.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace halyard {

inline constexpr const char* kHelpFolder = "../../Documents/";
inline constexpr const char* kHelpDocumentPattern = "*Halyard*.pdf";

namespace texts {
inline constexpr const char* kHelpNotFound = "Can't find help document!";
inline constexpr const char* kHelpOpenFailed =
    "Can't open the help document! Please confirm the installation of PDF reader. ";
}  // namespace texts

// Starts the viewer for a document; true when it was started.
using DocumentOpener = std::function<bool(const QString& path)>;

// The document that "Contents..." opens, or empty when there is none. When
// the help folder does not exist the search runs at the file system's root,
// as it did with an empty folder part. Of several matches the first by name
// is taken (matching ignores case, as on the system the manual came from).
QString findHelpDocument(const QString& workingDirectory);

// The system's default opener (QDesktopServices); no shell command is built
// from the path. False when the file does not exist or nothing opened it.
bool openWithAssociatedViewer(const QString& path);

// "Contents...": finds and opens the document; the text of the message to
// show when that failed, nothing when the viewer was started.
std::optional<std::string> openHelpDocument(const QString& workingDirectory, const DocumentOpener& opener);

}  // namespace halyard
