#include "cli/cli_observer.h"

namespace halyard::cli {

void CliObserver::printLines(const std::string& text)
{
    // A text with embedded line breaks becomes several lines; a trailing
    // break does not add an empty one.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::fprintf(m_out, "%s%.*s\n", m_prefix.c_str(), static_cast<int>(end - start), text.data() + start);
        start = end + 1;
    }
    std::fflush(m_out);
}

void CliObserver::setStatus(const std::string& text)
{
    printLines(text);
}

void CliObserver::showMessage(const Message& message)
{
    printLines(message.text);
    if (!message.detail.empty())
        printLines(message.detail);
}

}  // namespace halyard::cli
