// What a board's run tells about the board, kept for its record while the
// run's texts, fields and progress go on to the front end unchanged: the
// bootloader version, chip and flash ids, the erase, programming and verify
// times, and the first message that says why a run failed.
#pragma once

#include "production/board_record.h"
#include "protocol/observer.h"

#include <optional>
#include <string>

namespace halyard {

class BoardFacts final : public IObserver {
public:
    explicit BoardFacts(IObserver& next) : m_next(next) {}

    void setStatus(const std::string& text) override { m_next.setStatus(text); }
    void showMessage(const Message& message) override;
    void setField(Field field, const std::string& text) override;
    void progress(std::uint64_t done, std::uint64_t total) override { m_next.progress(done, total); }
    void runConnected() override { m_next.runConnected(); }
    void runEnded(RunOutcome outcome) override { m_next.runEnded(outcome); }

    // Copies what the run reported into the record (ids and durations).
    void fillRecord(BoardRecord& record) const;
    // The reason a failed run gives: its first message other than the
    // closing one, else the closing "Operation Failed!".
    std::string failureText() const;

private:
    IObserver& m_next;
    std::optional<std::uint32_t> m_version;
    std::optional<std::uint32_t> m_chipId;
    std::optional<std::uint32_t> m_flashId;
    std::optional<std::uint32_t> m_eraseMs;
    std::optional<std::uint32_t> m_programMs;
    std::optional<std::uint32_t> m_verifyMs;
    std::string m_firstMessage;
};

}  // namespace halyard
