#include "protocol/command_channel.h"

#include "protocol/messages.h"

namespace halyard {

ConnectionSettings ConnectionSettings::fromTable(std::string port, Crystal crystal, std::size_t row)
{
    ConnectionSettings s;
    s.portName = std::move(port);
    s.crystal = crystal;
    const BaudRateRow& r = kBaudRateTable.at(row);
    s.hostBaud = r.hostRate(crystal);
    s.baudPayload = r.payload();
    return s;
}

CommandChannel::CommandChannel(ILink& link, IClock& clock, IObserver& observer,
                               const std::atomic<bool>& cancelRequested)
    : m_link(link), m_clock(clock), m_observer(observer), m_cancel(cancelRequested)
{
    m_link.setSink(this);
}

CommandChannel::~CommandChannel()
{
    m_link.setSink(nullptr);
}

template <typename Done>
bool CommandChannel::waitUntil(std::uint32_t timeoutMs, Done done)
{
    // Same window as a loop that samples the time, pauses, then looks: the
    // last look happens once more than timeoutMs have passed.
    const std::uint32_t start = m_clock.nowMs();
    for (;;) {
        if (done())
            return true;
        const std::uint32_t elapsed = m_clock.nowMs() - start;
        if (elapsed > timeoutMs)
            return false;
        m_link.deliverReceived(timeoutMs + 1 - elapsed);
    }
}

template <typename Stop>
void CommandChannel::pause(std::uint32_t ms, Stop stop)
{
    const std::uint32_t start = m_clock.nowMs();
    for (;;) {
        if (stop())
            return;
        const std::uint32_t elapsed = m_clock.nowMs() - start;
        if (elapsed >= ms)
            return;
        m_link.deliverReceived(ms - elapsed);
    }
}

void CommandChannel::pause(std::uint32_t ms)
{
    pause(ms, [] { return false; });
}

LastSeen CommandChannel::seenInsteadOf(std::uint8_t awaited) const
{
    if (!m_link.isOpen())
        return LastSeen::PortClosed;
    const std::uint8_t status = m_decoder.statusCode();
    return awaited != 0 && status != 0 && status != awaited ? LastSeen::WrongStatus : LastSeen::Nothing;
}

bool CommandChannel::failed(LastSeen seen, std::uint8_t awaited, int attempts)
{
    ExchangeFailure f;
    f.command = static_cast<IspCommand>(m_lastCode);
    f.attempts = attempts;
    f.seen = seen;
    f.awaitedStatus = awaited;
    if (seen == LastSeen::WrongStatus)
        f.statusSeen = m_decoder.statusCode();
    m_lastFailure = std::move(f);
    return false;
}

bool CommandChannel::sendCommand(std::uint8_t code, const std::uint8_t* payload, std::size_t length,
                                 bool awaitAccepted)
{
    const int attempts = awaitAccepted ? kMaxAttempts : 1;
    m_lastCode = code;
    // Built once: a repeated attempt sends the identical bytes.
    const CommandFrame frame = encodeCommandFrame(code, payload, length);
    if (!frame.valid()) {
        failed(LastSeen::Refused, 0, 0);
        m_lastFailure.note = "a payload of " + std::to_string(length) + " bytes does not fit a frame";
        return false;
    }
    const auto writeAndWait = [&] {
        m_link.write(frame.view());
        // A status 1 left over from an earlier exchange satisfies this wait.
        return !awaitAccepted ||
               waitUntil(kAcceptanceWindowMs, [this] { return m_decoder.takeStatus(kStatusAccepted); });
    };
    const AttemptOutcome sent = withAttempts(attempts, writeAndWait);
    if (!sent.succeeded)
        return failed(seenInsteadOf(kStatusAccepted), kStatusAccepted, sent.failedAttempts);
    return true;
}

bool CommandChannel::waitStatus(std::uint8_t code, std::uint32_t timeoutMs)
{
    if (waitUntil(timeoutMs, [this, code] { return m_decoder.takeStatus(code); }))
        return true;
    return failed(seenInsteadOf(code), code, 1);
}

bool CommandChannel::readResponse(std::uint8_t* destination, std::size_t length, std::uint32_t timeoutMs)
{
    if (!waitUntil(timeoutMs, [this] { return m_decoder.frameComplete(); }))
        return failed(seenInsteadOf(0), 0, 1);
    if (!m_decoder.collect(length, destination))
        return failed(LastSeen::BadFrame, 0, 1);
    return true;
}

bool CommandChannel::openAndStart(std::uint32_t baudRate)
{
    m_link.close();
    if (m_link.open(m_settings.portName, baudRate))
        return true;
    m_observer.showMessage({texts::kOpenPortFailed, m_link.errorString(), MessageIcon::None});
    return false;
}

void CommandChannel::close()
{
    m_link.close();
}

void CommandChannel::dtrPulse()
{
    // Resets a target whose reset line is wired to DTR.
    m_link.setDtr();
    pause(kDtrStepMs);
    m_link.purge();
    pause(kDtrStepMs);
    m_link.clearDtr();
    pause(kDtrStepMs);
}

bool CommandChannel::connect(HandshakeMode mode)
{
    if (!openAndStart(handshakeRate(m_settings.crystal))) {
        m_lastFailure = ExchangeFailure{};
        m_lastFailure.seen = LastSeen::PortClosed;
        m_lastFailure.note = m_link.errorString();
        return false;
    }
    const std::uint32_t start = m_clock.nowMs();  // one limit for the whole handshake
    const auto synced = [this] { return m_decoder.statusCode() == kStatusAccepted; };
    const std::uint8_t* payload = m_settings.baudPayload.data();

    const auto givenUp = [&] {
        if (cancelRequested())
            return true;
        if (!mode.timeLimit)
            return !m_link.isOpen();
        if (m_clock.nowMs() - start >= kHandshakeLimitMs) {
            m_observer.showMessage({texts::kConnectionTimedOut, {}, MessageIcon::None});
            return true;
        }
        return false;
    };

    // Given up while syncing: the sync bytes went unanswered, or (when the
    // target did answer them before) its baud switch never came through.
    int syncBytes = 0;
    std::optional<ExchangeFailure> switchFailed;
    const auto syncFailed = [&] {
        if (switchFailed && m_link.isOpen()) {
            m_lastFailure = *switchFailed;
            return false;
        }
        m_lastCode = kSyncByte;
        return failed(m_link.isOpen() ? LastSeen::Nothing : LastSeen::PortClosed, kStatusAccepted, syncBytes);
    };

    bool quietSeen = !mode.quietFirst;
    bool quietStreak = false;
    std::uint32_t quietSince = 0;  // the first unanswered sync byte of the streak
    for (;;) {
        // Sync loop: a DTR pulse before the first byte and before every 21st
        // (unless the mode leaves DTR alone).
        for (int k = kSyncBytesPerDtrPulse - 1;;) {
            if (++k >= kSyncBytesPerDtrPulse) {
                if (mode.dtrPulses)
                    dtrPulse();
                k = 0;
            }
            drainReceived();  // what came before this byte is stale
            m_decoder.setStatusCode(0);
            m_decoder.reset();
            const std::uint32_t sentAt = m_clock.nowMs();
            m_link.write({&kSyncByte, 1});
            ++syncBytes;
            // Until the fixture has been quiet an answer ends nothing: the
            // sync bytes keep their pace.
            pause(kSyncIntervalMs, [&] { return quietSeen && synced(); });
            if (synced() && quietSeen)
                break;
            if (!quietSeen) {
                if (synced())
                    quietStreak = false;
                else if (!quietStreak) {
                    quietStreak = true;
                    quietSince = sentAt;
                }
                quietSeen = quietStreak && m_clock.nowMs() - quietSince >= kQuietBeforeNextBoardMs;
            }
            if (givenUp())
                return syncFailed();
        }

        // Baud switch: once at the handshake rate, then again at the working
        // rate after the host has changed its own. A failure syncs again.
        drainReceived();
        m_decoder.setStatusCode(0);
        // A target that answers every sync byte but never takes the switch
        // would otherwise keep the handshake going past its limit and past
        // Cancel: both are looked at before syncing again.
        if (!sendCommand(kCmdSetBaudRate, payload, 4, true)) {
            switchFailed = m_lastFailure;
            if (givenUp())
                return false;
            // The target may have taken the switch and only its answer been
            // lost: it now listens at the working rate, where sync bytes at
            // the handshake rate never reach it. A run's DTR pulse resets it;
            // without pulses it is looked for at the working rate, with the
            // switch's second exchange, before syncing again.
            if (!mode.dtrPulses) {
                openAndStart(m_settings.hostBaud);
                if (sendCommand(kCmdSetBaudRate, payload, 4, true))
                    return true;
                openAndStart(handshakeRate(m_settings.crystal));
                if (givenUp())
                    return false;
            }
            continue;
        }
        openAndStart(m_settings.hostBaud);  // a failure shows itself in the next exchange
        if (!sendCommand(kCmdSetBaudRate, payload, 4, true)) {
            switchFailed = m_lastFailure;
            if (givenUp())
                return false;
            continue;
        }
        return true;
    }
}

}  // namespace halyard
