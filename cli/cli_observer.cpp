// Run events to text lines, the progress line and JSON.
#include "cli/cli_observer.h"

#include "cli/json_events.h"
#include "cli/progress_bar.h"

namespace halyard::cli {

// Turns the callbacks of one run into output through the shared writer. Text lines carry m_prefix,
// the progress line is addressed by m_slot, and a JSON copy is added when m_json is set; fields go
// to JSON alone. m_jsonPort is built from the member m_port because the parameter has been moved
// from by then, so m_port must stay declared before it. m_jsonPercent is the one member that
// changes between calls.
CliObserver::CliObserver(OutputWriter& writer, std::string port, std::string linePrefix, std::size_t slot, bool json)
    : m_writer(writer),
      m_port(std::move(port)),
      m_jsonPort(QString::fromStdString(m_port)),
      m_prefix(std::move(linePrefix)),
      m_slot(slot),
      m_json(json)
{
}

void CliObserver::setStatus(const std::string& text)
{
    m_writer.writeTexts(m_prefix, {text});
    if (m_json)
        m_writer.writeJson(statusEvent(m_jsonPort, text));
}

void CliObserver::showMessage(const Message& message)
{
    if (message.detail.empty())
        m_writer.writeTexts(m_prefix, {message.text});
    else
        m_writer.writeTexts(m_prefix, {message.text, message.detail});
    if (m_json)
        m_writer.writeJson(messageEvent(m_jsonPort, message));
}

void CliObserver::setField(Field field, const std::string& text)
{
    if (m_json)
        m_writer.writeJson(fieldEvent(m_jsonPort, field, text));
}

void CliObserver::progress(std::uint64_t done, std::uint64_t total)
{
    // The text progress gets every call; the percent filter below thins out only the JSON.
    m_writer.progress(m_slot, done, total);
    if (!m_json)
        return;
    // One event per whole percent, and always the start and the end of an image.
    const int percent = ProgressBar::percent(done, total);
    if (done != 0 && done < total && percent == m_jsonPercent)
        return;
    m_jsonPercent = percent;
    m_writer.writeJson(progressEvent(m_jsonPort, done, total));
}

void CliObserver::runEnded(RunOutcome)
{
    m_writer.endProgress(m_slot);
}

void CliObserver::reportResult(CliOutcome outcome)
{
    m_writer.endProgress(m_slot);
    if (m_json)
        m_writer.writeJson(resultEvent(m_jsonPort, outcome));
}

}  // namespace halyard::cli
