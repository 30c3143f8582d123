// What one port's run reports, turned into output: every status and message
// text on its own line on standard error (a message's detail on the line
// after it), the progress line, and with --json every event as a JSON line.
// Called from that port's worker thread; the writer keeps the threads apart.
#pragma once

#include "cli/outcome.h"
#include "cli/output_writer.h"
#include "protocol/observer.h"

#include <QString>

#include <cstddef>
#include <string>

namespace halyard::cli {

class CliObserver : public IObserver {
public:
    // linePrefix starts every text line ("/dev/ttyUSB0: " with several
    // ports, empty with one); slot is the port's place on the progress line.
    CliObserver(OutputWriter& writer, std::string port, std::string linePrefix, std::size_t slot, bool json);

    void setStatus(const std::string& text) override;
    void showMessage(const Message& message) override;
    void setField(Field field, const std::string& text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;
    void runEnded(RunOutcome outcome) override;

    // The port's result event (JSON only; the text summary is the caller's).
    void reportResult(CliOutcome outcome);

    const std::string& port() const { return m_port; }

private:
    OutputWriter& m_writer;
    std::string m_port;
    QString m_jsonPort;
    std::string m_prefix;
    std::size_t m_slot;
    bool m_json;
    int m_jsonPercent = -1;  // last progress percentage sent as JSON
};

}  // namespace halyard::cli
