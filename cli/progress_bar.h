// The one-line progress display of halyard-cli on a terminal: the bytes done
// of the image each port is writing or reading back, all ports on one line.
// It decides when the line is worth redrawing (a run reports every page) and
// renders it; the writer puts it on the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard::cli {

// Shortest time between two redraws of the line, except for the first and
// the last step of an image.
inline constexpr std::uint32_t kProgressRedrawIntervalMs = 50;

class ProgressBar {
public:
    // One slot per port; labels are shown before each slot's bar (empty for
    // a single port).
    explicit ProgressBar(std::vector<std::string> labels);

    // Records a slot's progress. True when the line should be drawn now: the
    // whole percentage changed and the last draw is kProgressRedrawIntervalMs old, or
    // an image starts (done 0) or is complete (done == total).
    bool update(std::size_t slot, std::uint64_t done, std::uint64_t total, std::uint32_t nowMs);
    // The slot's run has ended: it leaves the line.
    void end(std::size_t slot);
    // Some slot has something to show.
    bool visible() const;
    // The caller has drawn the line at nowMs.
    void drawn(std::uint32_t nowMs);

    // The line, at most width - 1 characters (so that it never wraps).
    std::string render(std::size_t width) const;

    static int percent(std::uint64_t done, std::uint64_t total);

private:
    struct Slot {
        std::string label;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        int drawnPercent = -1;  // as last drawn; -1: never
        bool shown = false;
    };

    std::vector<Slot> m_slots;
    std::uint32_t m_lastDrawMs = 0;
    bool m_everDrawn = false;
};

}  // namespace halyard::cli
