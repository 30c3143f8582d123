/*
 * Decides for all fixtures of a station whether another board may start. One mutex guards the
 * count, the states and the stop reason, while the atomic flags can be polled without it.
 * beginBoard and endBoard move a fixture between Waiting and Running; the Locked helpers need the
 * mutex held, except in the constructor, where no other thread can reach the object yet.
 */
#include "station/station_control.h"

namespace halyard {

StationControl::StationControl(std::size_t fixtures, std::optional<std::uint32_t> boardLimit)
    : m_flags(fixtures), m_states(fixtures, State::Waiting), m_limit(boardLimit)
{
    for (auto& flag : m_flags)
        flag.store(false);
    if (finishedLocked())
        cancelWaitingLocked();  // --boards 0: nothing to wait for
}

bool StationControl::beginBoard(std::size_t fixture)
{
    std::lock_guard lock(m_mutex);
    if (finishedLocked() || m_flags[fixture].load(std::memory_order_acquire))
        return false;
    ++m_started;
    // Running is set before the limit is checked again, so this fixture's own flag stays down.
    // With a limit of 3 and 2 started, the count becomes 3 and only waiting fixtures are
    // cancelled.
    m_states[fixture] = State::Running;
    if (finishedLocked())
        cancelWaitingLocked();  // that was the last board: the others stop waiting
    return true;
}

void StationControl::endBoard(std::size_t fixture)
{
    std::lock_guard lock(m_mutex);
    m_states[fixture] = State::Waiting;
    if (finishedLocked())
        m_flags[fixture].store(true, std::memory_order_release);
}

void StationControl::leave(std::size_t fixture)
{
    std::lock_guard lock(m_mutex);
    m_states[fixture] = State::Left;
}

void StationControl::interrupt()
{
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    for (auto& flag : m_flags)
        flag.store(true, std::memory_order_release);
}

void StationControl::stop(const std::string& reason)
{
    std::lock_guard lock(m_mutex);
    // The first reason is kept. An empty one is replaced because finishedLocked takes a non-empty
    // m_stopReason as the sign of a stop.
    if (m_stopReason.empty())
        m_stopReason = reason.empty() ? std::string("stopped") : reason;
    cancelWaitingLocked();
}

bool StationControl::interrupted() const
{
    std::lock_guard lock(m_mutex);
    return m_interrupted;
}

bool StationControl::finished() const
{
    std::lock_guard lock(m_mutex);
    return finishedLocked();
}

std::string StationControl::stopReason() const
{
    std::lock_guard lock(m_mutex);
    return m_stopReason;
}

std::uint32_t StationControl::boardsStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

bool StationControl::finishedLocked() const
{
    return m_interrupted || !m_stopReason.empty() || (m_limit && m_started >= *m_limit);
}

void StationControl::cancelWaitingLocked()
{
    for (std::size_t i = 0; i < m_flags.size(); ++i)
        if (m_states[i] == State::Waiting)
            m_flags[i].store(true, std::memory_order_release);
}

}  // namespace halyard
