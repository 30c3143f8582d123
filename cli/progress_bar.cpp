// Progress line: when to redraw it and what it shows.
#include "cli/progress_bar.h"

#include <cstdio>

namespace halyard::cli {
namespace {

constexpr std::size_t kSingleBarCells = 30;
constexpr std::size_t kMultiBarCells = 10;

void appendBar(std::string& line, int percent, std::size_t cells)
{
    // Needs percent within 0 to 100, or cells - filled would wrap around. The division rounds
    // down, so 99 percent of 10 cells fills 9 and a full bar appears only at 100.
    const std::size_t filled = static_cast<std::size_t>(percent) * cells / 100;
    line += '[';
    line.append(filled, '#');
    line.append(cells - filled, '-');
    line += ']';
}

}  // namespace

ProgressBar::ProgressBar(std::vector<std::string> labels)
{
    m_slots.resize(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
        m_slots[i].label = std::move(labels[i]);
}

int ProgressBar::percent(std::uint64_t done, std::uint64_t total)
{
    // An empty image counts as complete, which also avoids dividing by zero, and a count beyond
    // the total stays at 100.
    if (total == 0 || done >= total)
        return 100;
    return static_cast<int>(done * 100 / total);
}

bool ProgressBar::update(std::size_t slot, std::uint64_t done, std::uint64_t total, std::uint32_t nowMs)
{
    if (slot >= m_slots.size())
        return false;
    Slot& s = m_slots[slot];
    // The numbers are stored even when no redraw is due, so the next draw, whichever slot causes
    // it, shows the latest state.
    s.done = done;
    s.total = total;
    s.shown = true;
    const int pct = percent(done, total);
    // Compared with what was last drawn, not last reported: a change held back by the interval
    // stays pending until drawn() notes it.
    if (pct == s.drawnPercent)
        return false;
    if (done == 0 || done >= total || !m_everDrawn)
        return true;
    // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to
    // 0x00000030 is 64 ms, enough for a redraw.
    return nowMs - m_lastDrawMs >= kProgressRedrawIntervalMs;
}

void ProgressBar::end(std::size_t slot)
{
    if (slot < m_slots.size())
        m_slots[slot].shown = false;
}

bool ProgressBar::visible() const
{
    for (const Slot& s : m_slots)
        if (s.shown)
            return true;
    return false;
}

void ProgressBar::drawn(std::uint32_t nowMs)
{
    // One draw shows all visible slots, so each of them is marked as drawn, not just the one that
    // asked.
    for (Slot& s : m_slots)
        if (s.shown)
            s.drawnPercent = percent(s.done, s.total);
    m_lastDrawMs = nowMs;
    m_everDrawn = true;
}

std::string ProgressBar::render(std::size_t width) const
{
    std::string line;
    // The longest text, with two 20-digit counts, takes 54 characters and the terminator.
    char number[64];
    const bool single = m_slots.size() == 1;
    for (const Slot& s : m_slots) {
        if (!s.shown)
            continue;
        const int pct = percent(s.done, s.total);
        if (!line.empty())
            line += "  ";
        if (!s.label.empty()) {
            line += s.label;
            line += ' ';
        }
        appendBar(line, pct, single ? kSingleBarCells : kMultiBarCells);
        if (single)
            std::snprintf(number, sizeof number, " %3d%%  %llu/%llu bytes", pct,
                          static_cast<unsigned long long>(s.done), static_cast<unsigned long long>(s.total));
        else
            std::snprintf(number, sizeof number, " %3d%%", pct);
        line += number;
    }
    // A width of 0 means no limit, and testing it first keeps width - 1 from wrapping. A width of
    // 80 leaves at most 79 characters.
    if (width > 0 && line.size() > width - 1)
        line.resize(width - 1);
    return line;
}

}  // namespace halyard::cli
