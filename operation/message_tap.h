// The run's own observer in front of the front end's: everything is passed on
// as it comes, and the messages the run shows are kept as they were shown,
// so that the run can report which one came first without anybody reading
// a text back.
#pragma once

#include "protocol/observer.h"

#include <optional>

namespace halyard {

class MessageTap final : public IObserver {
public:
    explicit MessageTap(IObserver& next) : m_next(next) {}

    void setStatus(const std::string& text) override { m_next.setStatus(text); }
    void showMessage(const Message& message) override
    {
        if (m_noting && !m_first)
            m_first = message;
        m_last = message;
        m_next.showMessage(message);
    }
    void setField(Field field, const std::string& text) override { m_next.setField(field, text); }
    void progress(std::uint64_t done, std::uint64_t total) override { m_next.progress(done, total); }
    void runConnected() override { m_next.runConnected(); }
    void runEnded(RunOutcome outcome) override { m_next.runEnded(outcome); }

    // From here on the first message shown is kept (anything kept before is
    // forgotten).
    void startNoting()
    {
        m_noting = true;
        m_first.reset();
    }
    // The closing message is not one to keep.
    void stopNoting() { m_noting = false; }
    const std::optional<Message>& first() const { return m_first; }

    // The latest message, to see what a step that shows its own said.
    void forgetLast() { m_last.reset(); }
    const std::optional<Message>& last() const { return m_last; }

private:
    IObserver& m_next;
    bool m_noting = true;
    std::optional<Message> m_first;
    std::optional<Message> m_last;
};

}  // namespace halyard
