// Line-whole output from several threads, with a progress line kept at the
// bottom of the terminal.
#include "cli/output_writer.h"

#include "protocol/clock.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace halyard::cli {
namespace {

// Puts text lines, JSON events and a progress line on two streams for several threads. Calls that
// touch the shared state take m_mutex, and the helpers ending in Locked rely on their caller
// holding it. A text or JSON write erases the progress line, puts its data and draws the line
// again. All bytes go through putLocked, whose first failure marks the stream as lost; later
// writes to that stream are then dropped.
constexpr std::size_t kDefaultTerminalWidth = 80;
// Returns to the first column and erases to the end of the row, so it removes the progress line
// only while that fits on one row.
constexpr const char* kClearLine = "\r\033[K";

std::size_t terminalWidth(std::FILE* stream)
{
    winsize size{};
    // The call fails when the stream is no terminal, and a terminal may report 0 columns; both
    // cases get the default of 80.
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
    // With the prefix "p: ", the text "a\n\nb" gives "p: a", "p:" and "p: b"; an empty text still
    // gives one line.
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
        // Must come before the removal below: npos + 1 wraps to 0, nothing would be removed and
        // the loop would not end.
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
    putLocked(m_text, m_buffer.data(), m_buffer.size());
    drawLineLocked();
}

void OutputWriter::writeJson(const QJsonObject& event)
{
    QJsonObject versioned = event;
    versioned.insert(QStringLiteral("format"), kJsonEventsFormat);
    // Compact form has no line breaks, so each event stays on one line. It is built before the
    // lock is taken, so other threads do not wait for it.
    const QByteArray line = QJsonDocument(versioned).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard lock(m_mutex);
    // The JSON may go to the same terminal as the progress line.
    clearLineLocked();
    putLocked(m_json, line.constData(), static_cast<std::size_t>(line.size()));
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
    // When the last visible slot has ended, the draw below writes nothing, so this is what takes
    // the line away.
    clearLineLocked();
    drawLineLocked();
}

void OutputWriter::finish()
{
    if (!m_barEnabled)
        return;
    std::lock_guard lock(m_mutex);
    clearLineLocked();
    // Stops later writes from drawing the line again; text such as a closing summary can still be
    // written.
    m_finished = true;
}

void OutputWriter::whenOutputLost(std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_onLost = std::move(action);
}

bool OutputWriter::outputLost() const
{
    std::lock_guard lock(m_mutex);
    return m_lostStream != nullptr;
}

std::string OutputWriter::lostOutputText() const
{
    std::lock_guard lock(m_mutex);
    if (m_lostStream == nullptr)
        return {};
    const char* name = m_lostStream == stdout ? "standard output"
                       : m_lostStream == stderr ? "standard error"
                                                : "the output";
    return std::string(name) + " could not be written: " + std::strerror(m_lostError);
}

bool OutputWriter::lostLocked(std::FILE* stream) const
{
    return (stream == m_text && m_textLost) || (stream == m_json && m_jsonLost);
}

bool OutputWriter::putLocked(std::FILE* stream, const char* data, std::size_t size)
{
    if (lostLocked(stream))
        return false;
    // A short write need not set errno; a stale value would give the wrong reason, and 0 becomes
    // EIO below.
    errno = 0;
    const bool written = std::fwrite(data, 1, size, stream) == size;
    // The flush runs even after a short write, because buffered data may fail only here.
    if (std::fflush(stream) == 0 && written)
        return true;
    const int error = errno != 0 ? errno : EIO;
    // Both flags are set when text and JSON share one stream.
    m_textLost = m_textLost || stream == m_text;
    m_jsonLost = m_jsonLost || stream == m_json;
    // Only the first failure of either stream is kept and announced: if standard output breaks and
    // standard error follows, the reason still names standard output.
    if (m_lostStream == nullptr) {
        m_lostStream = stream;
        m_lostError = error;
        if (m_onLost)
            m_onLost();
    }
    return false;
}

void OutputWriter::clearLineLocked()
{
    if (!m_lineShown)
        return;
    putLocked(m_text, kClearLine, std::strlen(kClearLine));
    m_lineShown = false;
}

void OutputWriter::drawLineLocked()
{
    if (!m_barEnabled || m_finished || !m_bar.visible() || lostLocked(m_text))
        return;
    const std::string line = kClearLine + m_bar.render(m_width);
    if (!putLocked(m_text, line.data(), line.size()))
        return;
    m_lineShown = true;
    // Told only after a successful write, so the redraw interval counts from a line that was
    // really put out.
    m_bar.drawn(SteadyClock::instance().nowMs());
}

}  // namespace halyard::cli
