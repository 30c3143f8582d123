// Line-whole output from several threads, with a progress line kept at the
// bottom of the terminal.
#include "cli/output_writer.h"

#include "protocol/clock.h"

#include <QJsonDocument>

#include <sys/ioctl.h>
#include <unistd.h>

namespace halyard::cli {
namespace {

constexpr std::size_t kDefaultTerminalWidth = 80;
constexpr const char* kClearLine = "\r\033[K";

std::size_t terminalWidth(std::FILE* stream)
{
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultTerminalWidth;
}

}  // namespace

OutputWriter::OutputWriter(std::FILE* text, std::FILE* json, bool progressBar, std::vector<std::string> labels)
    : m_text(text), m_json(json), m_barEnabled(progressBar), m_bar(std::move(labels))
{
    if (m_barEnabled)
        m_width = terminalWidth(m_text);
}

OutputWriter::~OutputWriter()
{
    finish();
}

bool OutputWriter::isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void OutputWriter::appendLines(std::string& out, std::string_view prefix, std::string_view text) const
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    for (;;) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // An empty line gets the prefix without its trailing blank.
        std::string_view head = prefix;
        if (line.empty() && head.ends_with(' '))
            head.remove_suffix(1);
        out.append(head);
        out.append(line);
        out += '\n';
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

void OutputWriter::writeTexts(std::string_view prefix, std::initializer_list<std::string_view> texts)
{
    std::lock_guard lock(m_mutex);
    m_buffer.clear();
    for (std::string_view text : texts)
        appendLines(m_buffer, prefix, text);
    clearLineLocked();
    std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_text);
    std::fflush(m_text);
    drawLineLocked();
}

void OutputWriter::writeJson(const QJsonObject& event)
{
    QJsonObject versioned = event;
    versioned.insert(QStringLiteral("format"), kJsonEventsFormat);
    const QByteArray line = QJsonDocument(versioned).toJson(QJsonDocument::Compact);
    std::lock_guard lock(m_mutex);
    // The JSON may go to the same terminal as the progress line.
    clearLineLocked();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), m_json);
    std::fputc('\n', m_json);
    std::fflush(m_json);
    drawLineLocked();
}

void OutputWriter::progress(std::size_t slot, std::uint64_t done, std::uint64_t total)
{
    if (!m_barEnabled)
        return;
    std::lock_guard lock(m_mutex);
    if (!m_finished && m_bar.update(slot, done, total, SteadyClock::instance().nowMs()))
        drawLineLocked();
}

void OutputWriter::endProgress(std::size_t slot)
{
    if (!m_barEnabled)
        return;
    std::lock_guard lock(m_mutex);
    m_bar.end(slot);
    clearLineLocked();
    drawLineLocked();
}

void OutputWriter::finish()
{
    if (!m_barEnabled)
        return;
    std::lock_guard lock(m_mutex);
    clearLineLocked();
    m_finished = true;
}

void OutputWriter::clearLineLocked()
{
    if (!m_lineShown)
        return;
    std::fputs(kClearLine, m_text);
    std::fflush(m_text);
    m_lineShown = false;
}

void OutputWriter::drawLineLocked()
{
    if (!m_barEnabled || m_finished || !m_bar.visible())
        return;
    const std::string line = m_bar.render(m_width);
    std::fputs(kClearLine, m_text);
    std::fwrite(line.data(), 1, line.size(), m_text);
    std::fflush(m_text);
    m_lineShown = true;
    m_bar.drawn(SteadyClock::instance().nowMs());
}

}  // namespace halyard::cli
