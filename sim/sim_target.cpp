// The simulated bootloader: receive state machine, baud switching, resets,
// scripted faults and the order in which answers leave. What each command
// does is in sim_target_commands.cpp.
#include "sim/sim_target.h"

#include "protocol/crc16.h"
#include "protocol/frame_codec.h"

#include <algorithm>
#include <cmath>

namespace halyard::sim {
namespace {

// The divisor the UART starts with after reset: 104 11/64, i.e. 9600 baud
// with a 16 MHz crystal and 19200 with 32 MHz.
constexpr std::uint32_t kHandshakeDivisorWord = (104u << 8) | 11u;

// Sent before an answer by the noise fault: none of them reads as a status
// code (1..4) or a frame start (0x71) to the host's decoder.
constexpr std::array<std::uint8_t, 6> kNoise{0x00, 0xFF, 0xA5, 0x5A, 0x80, 0x7E};

}  // namespace

// The sizes are read from m_config because the parameter has been moved from by then, which
// requires m_config to be declared before m_memory in the class. The closing reset() gives the
// UART rate, receive state and registers their starting values, so there is one place that defines
// them.
SimTarget::SimTarget(SimConfig config, const IClock& clock)
    : m_config(std::move(config)), m_clock(clock), m_memory(m_config.flashSize, m_config.sramSize)
{
    m_frame.reserve(kFrameBufferSize);
    reset(ResetCause::PowerOn);
}

// The tolerance is relative to the larger rate, so the order of the arguments does not matter. At
// the 3% the help text gives, 9600 and 9800 match (200 is within 294), but 9600 and 9900 do not
// (300 exceeds 297). Two zero rates count as equal.
bool SimTarget::ratesMatch(double a, double b)
{
    const double larger = std::max(a, b);
    return larger <= 0 || std::fabs(a - b) <= kRateTolerance * larger;
}

// Only the rules are exchanged. The frame counters keep running and a target already stopped stays
// so, which means that a rule for frame 5 never fires if five frames have been counted before.
void SimTarget::setFaultPlan(FaultPlan plan)
{
    m_config.faults = std::move(plan);
}

// The listener gets each event singly and before any merging. The log, when kept, folds a run of
// equal Sync or NoBoard events into one entry, so a host that polls with sync bytes does not fill
// it.
void SimTarget::record(SimEvent event)
{
    if (m_listener)
        m_listener(event);
    if (!m_config.keepLog)
        return;
    if ((event.kind == SimEventKind::Sync || event.kind == SimEventKind::NoBoard) && !m_log.empty()) {
        SimEvent& last = m_log.back();
        // The time is not compared, so the merged entry keeps the time of its first event and only
        // its count grows.
        if (last.kind == event.kind && last.hostRate == event.hostRate && last.answer == event.answer &&
            last.note == event.note) {
            last.count += event.count;
            return;
        }
    }
    m_log.push_back(std::move(event));
}

// Brings back the bootloader at the handshake rate. Flash, SRAM, the last host rate and the fault
// counters are left alone, so "the K-th frame" goes on counting across resets.
void SimTarget::reset(ResetCause cause)
{
    m_inBootloader = true;
    m_stopped = false;
    m_uartRate = targetUartRate(m_config.crystal, kHandshakeDivisorWord);
    m_regs = SimRegisters{};
    // A frame cut off halfway is forgotten; the next byte is judged as the first of something new.
    m_rx = RxState::Idle;
    m_syncsSinceReset = 0;
    // Chunks already handed out carry the old epoch, which makes deliverable() refuse them.
    // Clearing the backlog belongs with it: new answers must not wait behind ones that will no
    // longer arrive.
    ++m_epoch;
    m_txBacklogMs = 0;
    SimEvent e;
    e.kind = SimEventKind::Reset;
    e.timeMs = m_clock.nowMs();
    e.hostRate = m_hostRate;
    e.cause = cause;
    record(std::move(e));
}

// Has no effect on an empty fixture, nor on a fixture board whose application runs.
void SimTarget::dtrPulse()
{
    if (!m_boardPresent || (m_config.fixture && !m_inBootloader))
        return;
    reset(ResetCause::Requested);
}

// Does nothing without a board. The memory is not cleared here, so the flash of the removed board
// stays readable until insertBoard() replaces it.
void SimTarget::removeBoard()
{
    if (!m_boardPresent)
        return;
    m_boardPresent = false;
    m_rx = RxState::Idle;
    ++m_epoch;  // its answers under way never arrive
    m_txBacklogMs = 0;
    SimEvent e;
    e.kind = SimEventKind::BoardRemoved;
    e.timeMs = m_clock.nowMs();
    e.hostRate = m_hostRate;
    e.value = m_boardNumber;
    record(std::move(e));
}

// The new memory is filled before anything else changes, so an image that does not fit returns
// false with the present board, its number and its contents untouched. A board still in is
// replaced without a BoardRemoved event; callers who want one call removeBoard() first.
bool SimTarget::insertBoard(std::span<const std::uint8_t> flashImage)
{
    SimMemory fresh(m_config.flashSize, m_config.sramSize);
    if (!fresh.loadFlash(0, flashImage))
        return false;
    m_memory = std::move(fresh);
    m_boardPresent = true;
    ++m_boardNumber;
    SimEvent e;
    e.kind = SimEventKind::BoardInserted;
    e.timeMs = m_clock.nowMs();
    e.hostRate = m_hostRate;
    e.value = m_boardNumber;
    record(std::move(e));
    // Comes after the BoardInserted event so that a log shows the board before its power-on reset.
    reset(ResetCause::PowerOn);
    return true;
}

// A hostRate of 0 means the rate is not known: the event shows it, but the last known rate is kept
// and no reset follows.
void SimTarget::hostConfigured(std::uint32_t hostRate)
{
    SimEvent e;
    e.kind = SimEventKind::HostConfigured;
    e.timeMs = m_clock.nowMs();
    e.hostRate = hostRate;
    record(std::move(e));
    if (hostRate != 0)
        m_hostRate = hostRate;
    // In a fixture a started application runs on whatever the host does.
    if (!m_boardPresent || (m_config.fixture && !m_inBootloader))
        return;
    // The operator presses reset when a new handshake starts and the target
    // is not a working bootloader at the handshake rate.
    const double handshakeUart = targetUartRate(m_config.crystal, kHandshakeDivisorWord);
    // Example with a 16 MHz crystal: once the target has switched to 115200, a host setting 9600
    // resets it, while one setting 115200 does not. A bootloader already working at the handshake
    // rate is left alone, so setting the same rate again loses no state.
    if (m_config.autoReset && hostRate != 0 && ratesMatch(hostRate, handshakeRate(m_config.crystal)) &&
        (!m_inBootloader || m_stopped || !ratesMatch(m_uartRate, handshakeUart)))
        reset(ResetCause::HostHandshake);
}

// Only leaves a trace in the log; a half-received frame and answers under way are not affected.
void SimTarget::hostPurged()
{
    SimEvent e;
    e.kind = SimEventKind::HostPurged;
    e.timeMs = m_clock.nowMs();
    e.hostRate = m_hostRate;
    record(std::move(e));
}

// To be asked once for each chunk, when it is due, since a refusal records an AnswerLost event.
// The host's rate is compared with the rate the chunk was sent at, not with m_uartRate, which a
// baud switch may have changed since.
bool SimTarget::deliverable(const SimChunk& chunk, std::uint32_t hostRate)
{
    std::string why;
    if (chunk.epoch != m_epoch)
        why = "cut off by a reset";
    else if (m_config.strictRate && hostRate != 0 && !ratesMatch(hostRate, chunk.uartRate))
        why = "sent at " + std::to_string(std::lround(chunk.uartRate)) + " baud";
    if (why.empty())
        return true;
    SimEvent e;
    e.kind = SimEventKind::AnswerLost;
    e.timeMs = m_clock.nowMs();
    e.hostRate = hostRate;
    e.answer = chunk.bytes;
    e.note = std::move(why);
    record(std::move(e));
    return false;
}

void SimTarget::garbled(std::uint32_t count)
{
    SimEvent e;
    e.kind = SimEventKind::Garbled;
    e.timeMs = m_clock.nowMs();
    e.hostRate = m_hostRate;
    e.count = count;
    e.note = "target UART at " + std::to_string(std::lround(m_uartRate)) + " baud";
    record(std::move(e));
}

// Takes any slice of the byte stream; frames may be spread over several calls because the state
// lives in members. The returned chunks carry delays counted from now, and sending them is up to
// the caller.
std::vector<SimChunk> SimTarget::receive(std::span<const std::uint8_t> bytes, std::uint32_t hostRate)
{
    if (hostRate != 0)
        m_hostRate = hostRate;
    std::vector<SimChunk> out;
    if (!m_boardPresent) {
        if (!bytes.empty()) {
            SimEvent e;
            e.kind = SimEventKind::NoBoard;
            e.timeMs = m_clock.nowMs();
            e.hostRate = m_hostRate;
            e.count = static_cast<std::uint32_t>(bytes.size());
            record(std::move(e));
        }
        return out;
    }
    std::uint32_t garbledCount = 0;
    for (const std::uint8_t b : bytes) {
        // Judged byte by byte: a baud switch inside this batch changes the
        // rate for the bytes after it.
        if (m_config.strictRate && m_hostRate != 0 && !ratesMatch(m_hostRate, m_uartRate)) {
            // A lost byte does not move the state machine, so a frame begun earlier stays open and
            // takes the next byte received at a matching rate.
            ++garbledCount;
            continue;
        }
        switch (m_rx) {
        case RxState::Idle:
            if (b == cmd::Sync) {
                onSync(out);
            } else if (b == kFrameStart) {
                m_frame.clear();
                m_frame.push_back(b);
                m_rx = RxState::Code;
            }
            break;  // anything else between frames is line noise
        case RxState::Code:
            m_frame.push_back(b);
            m_rx = RxState::LengthLow;
            break;
        case RxState::LengthLow:
            m_frame.push_back(b);
            // The length arrives low byte first: 04 01 00 gives 4 + 256 = 260. This assignment
            // also clears the length of the previous frame.
            m_declaredLength = b;
            m_rx = RxState::LengthMiddle;
            break;
        case RxState::LengthMiddle:
            m_frame.push_back(b);
            m_declaredLength |= static_cast<std::uint32_t>(b) << 8;
            m_rx = RxState::LengthHigh;
            break;
        case RxState::LengthHigh:
            m_frame.push_back(b);
            m_declaredLength |= static_cast<std::uint32_t>(b) << 16;
            // The two CRC bytes keep the count above zero even for an empty payload, so the
            // decrement in Body cannot wrap.
            m_remaining = m_declaredLength + 2;  // payload and CRC
            m_rx = RxState::Body;
            break;
        case RxState::Body:
            // An oversized frame is counted to its end but not stored past the buffer.
            if (m_frame.size() < kFrameBufferSize)
                m_frame.push_back(b);
            if (--m_remaining == 0) {
                m_rx = RxState::Idle;
                onFrame(out);
            }
            break;
        }
    }
    if (garbledCount != 0)
        garbled(garbledCount);
    return out;
}

// A sync byte that finds the application running may cause a reset but is not answered itself; the
// host has to send another one.
void SimTarget::onSync(std::vector<SimChunk>& out)
{
    SimEvent e;
    e.kind = SimEventKind::Sync;
    e.timeMs = m_clock.nowMs();
    e.hostRate = m_hostRate;
    if (!m_inBootloader) {
        e.note = "application running";
        record(std::move(e));
        if (m_config.autoReset && !m_config.fixture)
            reset(ResetCause::SyncWhileApp);
        return;
    }
    // Counted even when it goes unanswered. With answerAfterSyncs at 2, the first two sync bytes
    // after a reset get nothing and the third is answered.
    ++m_syncsSinceReset;
    const FaultPlan& plan = m_config.faults;
    if (m_stopped)
        e.note = "stopped";
    else if (plan.silentToSync)
        e.note = "silent";
    else if (m_syncsSinceReset <= plan.answerAfterSyncs)
        e.note = "before answer-after-syncs";
    // An empty note doubles as the sign that nothing held the answer back.
    if (e.note.empty()) {
        Answer a = status(kStatusAccepted);
        e.answer = a.bytes;
        schedule(std::move(a), 0, 0, 0, out);
    }
    record(std::move(e));
}

// Frame layout: start byte at 0, code at 1, length at 2 to 4, payload from 5, then the CRC. Frames
// refused for size or CRC, or arriving while the application runs, return before the counters and
// so do not shift the fault positions.
void SimTarget::onFrame(std::vector<SimChunk>& out)
{
    SimEvent e;
    e.kind = SimEventKind::Frame;
    e.timeMs = m_clock.nowMs();
    e.hostRate = m_hostRate;
    e.code = m_frame[1];
    e.bytes = m_frame;

    // Has to come before the CRC check, because the end of such a frame may not have been stored
    // and crcAt would point past the buffer.
    if (m_declaredLength > kMaxCommandPayload) {
        e.outcome = FrameOutcome::Oversized;
        e.note = "declares " + std::to_string(m_declaredLength) + " payload bytes";
        record(std::move(e));
        return;
    }
    // For a 4-byte payload crcAt is 9 and the CRC covers the 8 bytes from 1 to 8, leaving out the
    // start byte.
    const std::size_t crcAt = 5 + m_declaredLength;
    const std::uint16_t received = static_cast<std::uint16_t>(m_frame[crcAt] | (m_frame[crcAt + 1] << 8));
    if (crc16(m_frame.data() + 1, crcAt - 1) != received) {
        e.outcome = FrameOutcome::BadCrc;
        record(std::move(e));
        return;
    }
    if (!m_inBootloader) {
        e.outcome = FrameOutcome::Ignored;
        record(std::move(e));
        return;
    }

    const std::uint8_t code = e.code;
    ++m_frameIndex;
    ++m_codeIndex[code];
    std::vector<const FaultRule*> faults;
    for (const FaultRule& rule : m_config.faults.rules) {
        // A rule with a code counts only frames of that code; for another code the index is 0,
        // which stands for no match since counting starts at 1. So 0x45#3x2 hits the third and
        // fourth frame with code 0x45.
        const std::uint32_t index = rule.code ? (*rule.code == code ? m_codeIndex[code] : 0) : m_frameIndex;
        if (index != 0 && rule.hits(index))
            faults.push_back(&rule);
    }
    // Stop is looked at before the command is carried out, so it takes precedence over the other
    // faults on the frame.
    for (const FaultRule* rule : faults) {
        if (rule->kind == FaultKind::Stop)
            m_stopped = true;
    }
    if (m_stopped) {
        e.outcome = FrameOutcome::Stopped;
        record(std::move(e));
        return;
    }

    // A byte corrupted on its way into the memory: the frame arrived intact
    // (the log shows it as sent), what is stored differs.
    for (const FaultRule* rule : faults)
        if (rule->kind == FaultKind::Flip && code == cmd::ProgramData && rule->value < m_declaredLength)
            m_frame[5 + rule->value] ^= 0x01;

    // Cleared so that nothing left by an earlier command is applied to this one.
    m_pendingRate = 0;
    m_pendingLeave = false;
    Answer answer = execute(code, {m_frame.data() + 5, m_declaredLength}, e.note);
    if (answer.bytes.empty()) {
        e.outcome = FrameOutcome::Unanswered;
        record(std::move(e));
        return;
    }

    // Faults: first what they do to the bytes, then to the timing.
    bool drop = false;
    bool dup = false;
    std::uint32_t noise = 0, delayMs = 0, splitBytes = 0, splitGapMs = 0;
    std::string applied;
    for (const FaultRule* rule : faults) {
        applied += (applied.empty() ? "" : ", ") + describeFaultRule(*rule);
        switch (rule->kind) {
        case FaultKind::Drop: drop = true; break;
        // Several delays add up, as noise does, whereas the last split replaces earlier ones.
        case FaultKind::Delay: delayMs += rule->value; break;
        case FaultKind::Dup: dup = true; break;
        case FaultKind::BadCrc:
            // Only a response frame carries a CRC; a status byte stays as it is.
            if (answer.bytes.size() >= kFrameOverhead)
                answer.bytes.back() ^= 0xFF;
            break;
        case FaultKind::Noise: noise += rule->value; break;
        case FaultKind::Split:
            splitBytes = rule->value;
            splitGapMs = rule->value2;
            break;
        case FaultKind::Stop: break;
        case FaultKind::Flip: break;  // done to the payload before it was carried out
        }
    }
    if (dup) {
        // The copy is needed because a vector may not be given its own range to insert.
        const std::vector<std::uint8_t> once = answer.bytes;
        answer.bytes.insert(answer.bytes.end(), once.begin(), once.end());
    }
    // Comes after the duplication, so the noise stands once before both copies: noise=2 with dup
    // turns a status byte into 00, FF and the status twice.
    if (noise != 0) {
        std::vector<std::uint8_t> prefixed;
        prefixed.reserve(noise + answer.bytes.size());
        for (std::uint32_t i = 0; i < noise; ++i)
            prefixed.push_back(kNoise[i % kNoise.size()]);
        prefixed.insert(prefixed.end(), answer.bytes.begin(), answer.bytes.end());
        answer.bytes = std::move(prefixed);
    }
    if (!applied.empty())
        e.note += (e.note.empty() ? "fault " : "; fault ") + applied;

    // Only the answer is lost; the command has been carried out, and a pending rate change or
    // start of the application still follows below.
    if (drop) {
        e.outcome = FrameOutcome::Dropped;
    } else {
        e.answer = answer.bytes;
        schedule(std::move(answer), delayMs, splitBytes, splitGapMs, out);
    }
    record(std::move(e));

    // What the command does after its answer has been handed to the UART.
    if (m_pendingRate > 0) {
        // Changed only now, so that the command and the scheduling of its answer still see the old
        // rate. Later bytes of the same batch are judged at the new one.
        m_uartRate = m_pendingRate;
        SimEvent r;
        r.kind = SimEventKind::RateChange;
        r.timeMs = m_clock.nowMs();
        r.hostRate = m_hostRate;
        r.value = static_cast<std::uint32_t>(std::lround(m_uartRate));
        record(std::move(r));
    }
    if (m_pendingLeave)
        leaveBootloader();
}

// The epoch stays as it is, unlike in reset(), so the answer to the command that started the
// application can still be delivered.
void SimTarget::leaveBootloader()
{
    m_inBootloader = false;
    SimEvent e;
    e.kind = SimEventKind::AppStarted;
    e.timeMs = m_clock.nowMs();
    e.hostRate = m_hostRate;
    record(std::move(e));
}

void SimTarget::schedule(Answer answer, std::uint32_t extraDelayMs, std::uint32_t splitBytes,
                         std::uint32_t splitGapMs, std::vector<SimChunk>& out)
{
    // The UART sends in order: an answer never overtakes one scheduled before it.
    const std::uint32_t now = m_clock.nowMs();
    // Unsigned subtraction stays right when the millisecond clock wraps, which is why a start time
    // and a length are stored instead of an end time.
    const std::uint32_t sinceSet = now - m_txSetAtMs;
    const std::uint32_t backlog = sinceSet < m_txBacklogMs ? m_txBacklogMs - sinceSet : 0;
    // The later of the two times counts, not their sum. If an answer scheduled at 1000 is due 300
    // ms later, one ready at 1100 finds a backlog of 200 and also leaves at 1300, after it in the
    // list.
    std::uint32_t at = now + std::max(answer.busyMs + extraDelayMs, backlog);
    // Without a split the whole answer is one step. Seven bytes split by 3 with a gap of 10 go out
    // as 3, 3 and 1 bytes, 10 ms apart. An empty answer never enters the loop, so a step of 0
    // cannot keep it running.
    const std::size_t step = splitBytes == 0 ? answer.bytes.size() : splitBytes;
    for (std::size_t offset = 0; offset < answer.bytes.size(); offset += step) {
        const std::size_t n = std::min(step, answer.bytes.size() - offset);
        SimChunk chunk;
        chunk.delayMs = at - now;
        chunk.bytes.assign(answer.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                           answer.bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
        chunk.uartRate = answer.uartRate;
        chunk.epoch = m_epoch;
        out.push_back(std::move(chunk));
        m_txSetAtMs = now;
        // Updated for each chunk, so the next answer waits for the last piece of this one.
        m_txBacklogMs = at - now;
        at += splitGapMs;
    }
}

}  // namespace halyard::sim
