// What one fixture of `halyard-cli station` shows: its runs' texts and
// progress as `program` shows them, and a line (with --json an event) when
// it waits for a board, when a board ends, when its port goes and comes
// back, when its board waits for the record and the record answers again,
// and when it stops.
#pragma once

#include "cli/cli_observer.h"
#include "station/fixture_observer.h"

#include <string>

namespace halyard::cli {

class StationObserver final : public IFixtureObserver {
public:
    StationObserver(OutputWriter& writer, std::string port, std::string linePrefix, std::size_t slot, bool json);

    void setStatus(const std::string& text) override { m_run.setStatus(text); }
    void showMessage(const Message& message) override { m_run.showMessage(message); }
    void setField(Field field, const std::string& text) override { m_run.setField(field, text); }
    void progress(std::uint64_t done, std::uint64_t total) override { m_run.progress(done, total); }
    void runEnded(RunOutcome outcome) override { m_run.runEnded(outcome); }

    void waitingForBoard(std::uint32_t board) override;
    void portGone(const std::string& reason) override;
    void portBack() override;
    void recordWaiting(const RecordError& error) override;
    void recordBack() override;
    void boardEnded(const BoardRecord& record) override;
    void fixtureStopped(FixtureStop why, const std::string& reason) override;

    // Start's checks report through the plain run observer.
    CliObserver& runObserver() { return m_run; }

private:
    void line(const std::string& text);

    OutputWriter& m_writer;
    CliObserver m_run;
    std::string m_prefix;
    QString m_jsonPort;
    bool m_json;
};

// "board 3 passed, identity 0x000003 (2.315 s)",
// "board 4 failed (identify): Reading chip id is failed!: no response for
// ReadChipId after 3 attempts (0.412 s)", the cause's code in brackets
// unless it only repeats the result ("cancelled").
std::string boardLine(const BoardRecord& record);

}  // namespace halyard::cli
