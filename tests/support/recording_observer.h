// Observer that records everything a run reports, for assertions, and can act
// on a status text as it appears (to cancel, say, or to change a file).
#pragma once

#include "protocol/observer.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace halyard::test {

class RecordingObserver : public IObserver {
public:
    void setStatus(const std::string& text) override
    {
        {
            std::lock_guard lock(m_mutex);
            statuses.push_back(text);
            events.push_back("status: " + text);
        }
        if (onStatus)
            onStatus(text);
    }
    void showMessage(const Message& message) override
    {
        std::lock_guard lock(m_mutex);
        messages.push_back(message);
        events.push_back("message: " + message.text);
    }
    void setField(Field field, const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        fields[field] = text;
    }
    void progress(std::uint64_t done, std::uint64_t total) override
    {
        std::lock_guard lock(m_mutex);
        lastProgress = {done, total};
    }

    std::vector<std::string> messageTexts() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const Message& m : messages)
            out.push_back(m.text);
        return out;
    }

    std::function<void(const std::string&)> onStatus;  // called after the text is recorded
    std::vector<std::string> statuses;
    std::vector<Message> messages;
    std::vector<std::string> events;
    std::map<Field, std::string> fields;
    std::pair<std::uint64_t, std::uint64_t> lastProgress{0, 0};

private:
    mutable std::mutex m_mutex;
};

}  // namespace halyard::test
