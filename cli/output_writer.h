// The one place where halyard-cli writes while runs are going on: text lines
// on standard error, JSON Lines on standard output and the progress line on a
// terminal. Runs on several threads report at once; one mutex keeps every
// line whole, and the progress line is cleared before any other line and
// drawn again below it.
#pragma once

#include "cli/progress_bar.h"

#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::cli {

// The form of the --json events, in each of them as "format". 2: the board
// event's cause and identity_space, the record and identities events, a
// failed run's detail in its closing message. (The events before had none.)
inline constexpr int kJsonEventsFormat = 2;

class OutputWriter {
public:
    // progressBar: draw the progress line on `text` (a terminal), one slot
    // per label.
    OutputWriter(std::FILE* text, std::FILE* json, bool progressBar, std::vector<std::string> labels);
    ~OutputWriter();

    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Each text on its own line(s), together: a text is split at its line
    // breaks (one trailing break makes no extra line) and every line starts
    // with prefix.
    void writeTexts(std::string_view prefix, std::initializer_list<std::string_view> texts);
    // One compact JSON document and a line break, flushed. Every event
    // carries "format": kJsonEventsFormat.
    void writeJson(const QJsonObject& event);
    // The slot's progress on the progress line.
    void progress(std::size_t slot, std::uint64_t done, std::uint64_t total);
    void endProgress(std::size_t slot);
    // Takes the progress line off the terminal for good.
    void finish();

    // Whether the stream is a terminal (the progress line is drawn only there).
    static bool isTerminal(std::FILE* stream);

private:
    void clearLineLocked();
    void drawLineLocked();
    void appendLines(std::string& out, std::string_view prefix, std::string_view text) const;

    std::mutex m_mutex;
    std::FILE* m_text;
    std::FILE* m_json;
    const bool m_barEnabled;
    bool m_finished = false;  // the progress line is gone for good
    ProgressBar m_bar;
    bool m_lineShown = false;
    std::size_t m_width = 80;
    std::string m_buffer;  // reused for every write
};

}  // namespace halyard::cli
