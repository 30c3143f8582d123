// Fuzz target for the response decoder: the input is a script of steps that
// feed runs of bytes, collect with a chosen length, take a status code, reset,
// or send a whole frame from the encoder. Besides memory errors it checks what
// the waiting side relies on: a collect never succeeds for a length the buffer
// cannot hold, takeStatus consumes exactly a matching code, and any frame the
// encoder builds decodes back to its payload whatever came before it.
#include "fuzz/fuzz_input.h"
#include "protocol/frame_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using halyard::ResponseDecoder;
using halyard::fuzz::FuzzInput;

namespace {

enum Step : std::uint8_t { FeedBytes, Collect, TakeStatus, Reset, RoundTrip, kStepCount };

// Lengths past the buffer are asked for as well: the decoder must refuse them.
constexpr std::size_t kLargestLengthAsked = halyard::kMaxResponsePayload + 64;

void collect(ResponseDecoder& decoder, FuzzInput& in)
{
    const std::size_t length = in.word() % (kLargestLengthAsked + 1);
    // Exactly length bytes, so that a copy of more is caught.
    std::vector<std::uint8_t> destination(length);
    const bool ok = decoder.collect(length, destination.data());
    if (length > halyard::kMaxResponsePayload)
        FUZZ_CHECK(!ok);
    FUZZ_CHECK(!decoder.frameComplete());
}

void takeStatus(ResponseDecoder& decoder, FuzzInput& in)
{
    const std::uint8_t code = in.byte();
    const std::uint8_t before = decoder.statusCode();
    const bool taken = decoder.takeStatus(code);
    FUZZ_CHECK(taken == (before == code));
    FUZZ_CHECK(decoder.statusCode() == (taken ? 0 : before));
}

void roundTrip(ResponseDecoder& decoder, FuzzInput& in)
{
    const std::uint8_t code = in.byte();
    const auto payload = in.bytes(in.word() % (halyard::kMaxCommandPayload + 1));
    const auto frame = halyard::encodeCommandFrame(code, payload);
    FUZZ_CHECK(frame.valid());
    decoder.reset();
    decoder.feed(frame.view());
    FUZZ_CHECK(decoder.frameComplete());
    FUZZ_CHECK(decoder.state() == ResponseDecoder::Idle);
    std::vector<std::uint8_t> destination(payload.size());
    FUZZ_CHECK(decoder.collect(payload.size(), destination.data()));
    FUZZ_CHECK(std::equal(payload.begin(), payload.end(), destination.begin(), destination.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    ResponseDecoder decoder;
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        switch (op % kStepCount) {
        case FeedBytes:
            // 1 to 52 bytes: short runs keep the steps interleaved with the bytes.
            decoder.feed(in.bytes(op / kStepCount + 1));
            break;
        case Collect:
            collect(decoder, in);
            break;
        case TakeStatus:
            takeStatus(decoder, in);
            break;
        case Reset:
            decoder.reset();
            FUZZ_CHECK(decoder.state() == ResponseDecoder::Idle);
            break;
        case RoundTrip:
            roundTrip(decoder, in);
            break;
        }
    }
    return 0;
}
