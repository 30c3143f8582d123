// Prints what a run reports: every status and message text on its own line
// on standard error.
#pragma once

#include "protocol/observer.h"

#include <cstdio>
#include <string>

namespace halyard::cli {

class CliObserver : public IObserver {
public:
    explicit CliObserver(std::string prefix = {}, std::FILE* out = stderr) : m_prefix(std::move(prefix)), m_out(out) {}

    void setStatus(const std::string& text) override;
    void showMessage(const Message& message) override;

private:
    void printLines(const std::string& text);

    std::string m_prefix;
    std::FILE* m_out;
};

}  // namespace halyard::cli
