// Names and text forms of the simulator's events (JSON Lines for the log
// file, one short line for the console).
#include "sim/sim_event.h"

#include "sim/sim_commands.h"

#include <cstdio>

namespace halyard::sim {

// Turns simulator events into text in two forms: a JSON object for logs and a padded line for
// people. Both formatters take the event kind, pick the fields that have meaning for it and use
// the name functions here for the enumerations. Byte lists pass through hexBytes(), and in the
// JSON form free text is also quoted by jsonString(). Nothing is stored between calls, so events
// can be formatted in any order.
const char* eventKindName(SimEventKind kind)
{
    switch (kind) {
    case SimEventKind::Frame: return "frame";
    case SimEventKind::Sync: return "sync";
    case SimEventKind::Garbled: return "garbled";
    case SimEventKind::AnswerLost: return "answer-lost";
    case SimEventKind::Reset: return "reset";
    case SimEventKind::RateChange: return "rate";
    case SimEventKind::AppStarted: return "app-started";
    case SimEventKind::HostConfigured: return "host-config";
    case SimEventKind::HostPurged: return "host-purge";
    case SimEventKind::HostLine: return "host-line";
    case SimEventKind::HostOpened: return "host-open";
    case SimEventKind::HostClosed: return "host-close";
    case SimEventKind::Dump: return "dump";
    case SimEventKind::NoBoard: return "no-board";
    case SimEventKind::BoardRemoved: return "board-removed";
    case SimEventKind::BoardInserted: return "board-inserted";
    case SimEventKind::Unplugged: return "unplugged";
    case SimEventKind::Plugged: return "plugged";
    }
    // Reached only by a value outside the enumerators, so callers always get a printable string
    // and never null.
    return "?";
}

const char* frameOutcomeName(FrameOutcome outcome)
{
    // The names go into the JSON log as they stand, so changing one changes the log format for
    // whatever reads it.
    switch (outcome) {
    case FrameOutcome::Answered: return "answered";
    case FrameOutcome::Unanswered: return "unknown-code";
    case FrameOutcome::BadCrc: return "bad-crc";
    case FrameOutcome::Oversized: return "oversized";
    case FrameOutcome::Ignored: return "ignored";
    case FrameOutcome::Dropped: return "dropped";
    case FrameOutcome::Stopped: return "stopped";
    }
    return "?";
}

const char* resetCauseName(ResetCause cause)
{
    switch (cause) {
    case ResetCause::PowerOn: return "power-on";
    case ResetCause::Requested: return "requested";
    case ResetCause::HostHandshake: return "host-handshake";
    case ResetCause::SyncWhileApp: return "sync-while-app";
    }
    return "?";
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Two digits and a separator per byte, one character more than needed as the first byte has no
    // separator.
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        // High half first: 0x0B gives index 0 and then 11, so "0B".
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

namespace {

// Notes and file names may hold quotes or backslashes.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
            // count as below 0x20 and be escaped wrongly. Bytes from 0x80 up are copied unchanged.
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + '"';
}

}  // namespace

// The object is left open while fields are appended and gets its closing brace in the last
// statement, so every new field must be added before that.
std::string toJsonLine(const SimEvent& e, std::uint32_t startMs)
{
    char buffer[128];
    // The unsigned difference stays right when the millisecond clock wraps: start 0xFFFFFFFB and
    // time 5 give 10.
    std::snprintf(buffer, sizeof buffer, "{\"t\":%u,\"event\":\"%s\"", e.timeMs - startMs, eventKindName(e.kind));
    std::string line = buffer;
    // The value must already be JSON: numbers go in bare, text through jsonString(). The leading
    // comma is right because "t" and "event" always come first.
    auto add = [&line](const char* key, const std::string& jsonValue) {
        line += ",\"";
        line += key;
        line += "\":";
        line += jsonValue;
    };
    // Frames and syncs carry the rate even when it is 0, meaning unknown; other kinds leave the
    // field out then.
    if (e.hostRate != 0 || e.kind == SimEventKind::Frame || e.kind == SimEventKind::Sync)
        add("baud", std::to_string(e.hostRate));
    switch (e.kind) {
    case SimEventKind::Frame:
        // The format supplies the quotes itself, so code 0x36 is added as "0x36" without
        // jsonString().
        std::snprintf(buffer, sizeof buffer, "\"0x%02X\"", e.code);
        add("code", buffer);
        add("name", jsonString(simCommandName(e.code)));
        add("bytes", jsonString(hexBytes(e.bytes)));
        add("outcome", jsonString(frameOutcomeName(e.outcome)));
        add("answer", jsonString(hexBytes(e.answer)));
        break;
    case SimEventKind::Sync:
        add("count", std::to_string(e.count));
        add("answer", jsonString(hexBytes(e.answer)));
        break;
    case SimEventKind::Garbled:
    case SimEventKind::NoBoard:
        add("count", std::to_string(e.count));
        break;
    case SimEventKind::BoardRemoved:
    case SimEventKind::BoardInserted:
        // The same value field holds a board number here and a UART rate under RateChange, hence
        // the different keys.
        add("board", std::to_string(e.value));
        break;
    case SimEventKind::AnswerLost:
        add("answer", jsonString(hexBytes(e.answer)));
        break;
    case SimEventKind::Reset:
        add("cause", jsonString(resetCauseName(e.cause)));
        break;
    case SimEventKind::RateChange:
        add("uart", std::to_string(e.value));
        break;
    // The remaining kinds have no fields of their own beyond time, rate and note.
    default:
        break;
    }
    if (!e.note.empty())
        add("note", jsonString(e.note));
    return line + '}';
}

std::string toText(const SimEvent& e, std::uint32_t startMs)
{
    // snprintf cuts a line that does not fit, which bounds long answers: roughly 32 answer bytes
    // fit in a frame line. The note is appended afterwards and is never cut.
    char buffer[160];
    const unsigned t = e.timeMs - startMs;
    switch (e.kind) {
    case SimEventKind::Frame:
        std::snprintf(buffer, sizeof buffer, "%8u ms  %-16s %3zu bytes  %-12s answer [%s]", t, simCommandName(e.code),
                      e.bytes.size(), frameOutcomeName(e.outcome), hexBytes(e.answer).c_str());
        break;
    case SimEventKind::Sync:
        std::snprintf(buffer, sizeof buffer, "%8u ms  sync x%u at %u baud, answer [%s]", t, e.count, e.hostRate,
                      hexBytes(e.answer).c_str());
        break;
    case SimEventKind::Reset:
        std::snprintf(buffer, sizeof buffer, "%8u ms  reset (%s)", t, resetCauseName(e.cause));
        break;
    case SimEventKind::RateChange:
        std::snprintf(buffer, sizeof buffer, "%8u ms  target UART now %u baud", t, e.value);
        break;
    case SimEventKind::Garbled:
        std::snprintf(buffer, sizeof buffer, "%8u ms  %u bytes garbled (host %u baud)", t, e.count, e.hostRate);
        break;
    case SimEventKind::NoBoard:
        std::snprintf(buffer, sizeof buffer, "%8u ms  %u bytes lost: no board", t, e.count);
        break;
    case SimEventKind::BoardRemoved:
    case SimEventKind::BoardInserted:
        std::snprintf(buffer, sizeof buffer, "%8u ms  board %u %s", t, e.value,
                      e.kind == SimEventKind::BoardRemoved ? "removed" : "inserted");
        break;
    default:
        // A known rate gives "host-config at 115200", an unknown one just the name. The temporary
        // strings live until the end of the full expression, so their c_str() pointers hold during
        // the call.
        std::snprintf(buffer, sizeof buffer, "%8u ms  %s%s%s", t, eventKindName(e.kind), e.hostRate ? " at " : "",
                      e.hostRate ? std::to_string(e.hostRate).c_str() : "");
        break;
    }
    std::string line = buffer;
    if (!e.note.empty())
        line += "  (" + e.note + ")";
    return line;
}

}  // namespace halyard::sim
