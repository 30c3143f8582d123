// A run's exchanges as a host plays them, for the floor host: what was
// written in each write and how many bytes came back before the next one,
// where the port was (re)opened at which rate, and where a DTR pulse paused
// the handshake. Binary, little-endian:
//   'O' rate:u32                  open (or reopen) the port at rate
//   'D'                           a DTR pulse: the handshake's fixed pauses
//   'W' n:u32 bytes[n] back:u32   one write, then `back` bytes to read
// Standard library only: halyard-floor reads it without the project's code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace halyard::bench {

struct TranscriptStep {
    enum Kind : char { Open = 'O', DtrPulse = 'D', Write = 'W' };
    Kind kind = Write;
    std::uint32_t rate = 0;            // Open
    std::vector<std::uint8_t> bytes;   // Write
    std::uint32_t back = 0;            // Write: bytes answered before the next step
};

inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline bool saveTranscript(const std::string& path, const std::vector<TranscriptStep>& steps)
{
    std::vector<std::uint8_t> out;
    for (const TranscriptStep& s : steps) {
        out.push_back(static_cast<std::uint8_t>(s.kind));
        if (s.kind == TranscriptStep::Open)
            putU32(out, s.rate);
        else if (s.kind == TranscriptStep::Write) {
            putU32(out, static_cast<std::uint32_t>(s.bytes.size()));
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
            putU32(out, s.back);
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

// Empty on a missing or malformed file.
inline std::vector<TranscriptStep> loadTranscript(const std::string& path)
{
    std::vector<std::uint8_t> in;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            in.insert(in.end(), buffer, buffer + n);
        std::fclose(f);
    }
    std::vector<TranscriptStep> steps;
    std::size_t at = 0;
    const auto u32 = [&](std::uint32_t& v) {
        if (in.size() - at < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(in[at++]) << (8 * i);
        return true;
    };
    while (at < in.size()) {
        TranscriptStep s;
        s.kind = static_cast<TranscriptStep::Kind>(in[at++]);
        std::uint32_t n = 0;
        bool ok = true;
        switch (s.kind) {
        case TranscriptStep::Open:
            ok = u32(s.rate);
            break;
        case TranscriptStep::DtrPulse:
            break;
        case TranscriptStep::Write:
            ok = u32(n) && in.size() - at >= n;
            if (ok) {
                s.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                               in.begin() + static_cast<std::ptrdiff_t>(at + n));
                at += n;
                ok = u32(s.back);
            }
            break;
        default:
            ok = false;
        }
        if (!ok)
            return {};
        steps.push_back(std::move(s));
    }
    return steps;
}

}  // namespace halyard::bench
