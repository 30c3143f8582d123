// The one place where halyard-cli writes while runs are going on: text lines
// on standard error, JSON Lines on standard output and the progress line on a
// terminal. Runs on several threads report at once; one mutex keeps every
// line whole, and the progress line is cleared before any other line and
// drawn again below it. A stream that cannot be written (a reader that closed
// its pipe) gets nothing more, and the run is told once.
#pragma once

#include "cli/progress_bar.h"

#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace halyard::cli {

// The form of the --json events, in each of them as "format". 2: the board
// event's cause and identity_space, the record and identities events, a
// failed run's detail in its closing message. (The events before had none.)
// 3: a station's record event with the boards its journal has yet to
// forward (pending, answering, error), and the summary's journalPending.
inline constexpr int kJsonEventsFormat = 3;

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

    // Called once, on the writing thread and under the writer's lock (so it
    // must not write), when a write to either stream first fails. Set it
    // before the runs begin.
    void whenOutputLost(std::function<void()> action);
    // Whether a write failed, and which stream and why, e.g. "standard output
    // could not be written: Broken pipe" ("" while none failed).
    bool outputLost() const;
    std::string lostOutputText() const;

    // Whether the stream is a terminal (the progress line is drawn only there).
    static bool isTerminal(std::FILE* stream);

private:
    // Writes and flushes; false (and nothing more to that stream) once it failed.
    bool putLocked(std::FILE* stream, const char* data, std::size_t size);
    bool lostLocked(std::FILE* stream) const;
    void clearLineLocked();
    void drawLineLocked();
    void appendLines(std::string& out, std::string_view prefix, std::string_view text) const;

    mutable std::mutex m_mutex;
    std::FILE* m_text;
    std::FILE* m_json;
    const bool m_barEnabled;
    bool m_finished = false;  // the progress line is gone for good
    ProgressBar m_bar;
    bool m_lineShown = false;
    std::size_t m_width = 80;
    std::string m_buffer;  // reused for every write
    std::function<void()> m_onLost;
    std::FILE* m_lostStream = nullptr;  // the first stream whose write failed
    bool m_textLost = false;
    bool m_jsonLost = false;
    int m_lostError = 0;
};

}  // namespace halyard::cli
