/*
 * Checks both directions of the wire format. The encoder is compared with literal frames and tried
 * at its size limits; the decoder is fed bytes and then asked for its status code, its state and
 * the payload. Feeding only tracks statuses and frame boundaries, while collect verifies the CRC
 * and hands out the payload, so a damaged frame still completes and fails later. Some decoder
 * tests build their input with the encoder, so an encoder error can show up there too.
 */
#include "protocol/crc16.h"
#include "protocol/frame_codec.h"

#include "tests/support/frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace halyard {
namespace {

using test::Bytes;

// Copies only the first f.size bytes, because f.bytes can hold more than the frame uses.
Bytes toBytes(const CommandFrame& f)
{
    return Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.size));
}

// A response frame as the target sends it.
Bytes responseFrame(std::uint8_t code, const Bytes& payload)
{
    return toBytes(encodeCommandFrame(code, payload));
}

struct EncodeCase {
    std::uint8_t code;
    Bytes payload;
    Bytes frame;
};

class EncodeCommandFrameTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeCommandFrameTest, ProducesTheWorkedFrame)
{
    const EncodeCase& c = GetParam();
    const CommandFrame f = encodeCommandFrame(c.code, c.payload);
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(toBytes(f), c.frame);
}

// The layout is 0x71, the code, a three-byte length with the low byte first, the payload, then the
// CRC, low byte first. With no payload, code 0x36 gives CRC 0x0B70, sent as 70 0B.
INSTANTIATE_TEST_SUITE_P(
    WorkedFrames, EncodeCommandFrameTest,
    testing::Values(EncodeCase{0x36, {}, {0x71, 0x36, 0x00, 0x00, 0x00, 0x70, 0x0B}},
                    EncodeCase{0x3B, {0x00, 0x10, 0x00, 0x00},
                               {0x71, 0x3B, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0xD6, 0x12}},
                    EncodeCase{0x34, {0x17, 0x11, 0x00, 0x00},
                               {0x71, 0x34, 0x04, 0x00, 0x00, 0x17, 0x11, 0x00, 0x00, 0xAE, 0xB6}}));

TEST(EncodeCommandFrame, LengthFieldAndCrcForLargestPayloads)
{
    // 256 is the first length that needs the second length byte (0x100 gives 00 01 00), and 293 is
    // the longest accepted: 293 + 7 = 300 bytes, while 294 is refused below.
    for (std::size_t len : {std::size_t{256}, std::size_t{293}}) {
        Bytes payload(len);
        for (std::size_t i = 0; i < len; ++i)
            payload[i] = static_cast<std::uint8_t>(i);
        const CommandFrame f = encodeCommandFrame(0x45, payload);
        ASSERT_TRUE(f.valid()) << len;
        ASSERT_EQ(f.size, len + 7);
        EXPECT_EQ(f.bytes[2] | (f.bytes[3] << 8) | (f.bytes[4] << 16), static_cast<int>(len));
        // The CRC skips 0x71 and covers the code, the three length bytes and the payload: for 256
        // payload bytes that is bytes 1 to 260, with the CRC itself at 261 and 262.
        const std::uint16_t crc = crc16(&f.bytes[1], len + 4);
        EXPECT_EQ(f.bytes[len + 5], crc & 0xFF);
        EXPECT_EQ(f.bytes[len + 6], crc >> 8);
    }
}

TEST(EncodeCommandFrame, RefusesPayloadsThatDoNotFitTheBuffer)
{
    Bytes payload(294, 0xAA);
    EXPECT_FALSE(encodeCommandFrame(0x45, payload).valid());
    // A null pointer is refused only when a length comes with it; an empty payload has nothing to
    // read.
    EXPECT_FALSE(encodeCommandFrame(0x45, nullptr, 4).valid());
    EXPECT_TRUE(encodeCommandFrame(0x45, nullptr, 0).valid());
}

// ---- decoder ----

const Bytes kVersionFrame{0x71, 0x36, 0x04, 0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0xE1, 0xD7};

struct DecodeCase {
    const char* name;
    Bytes input;
    std::uint8_t status;       // statusCode afterwards
    bool frameComplete;        // frameComplete afterwards
    ResponseDecoder::State state;
};

class DecoderFeedTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderFeedTest, EndsInExpectedState)
{
    const DecodeCase& c = GetParam();
    ResponseDecoder d;
    d.feed(c.input);
    EXPECT_EQ(d.statusCode(), c.status);
    EXPECT_EQ(d.frameComplete(), c.frameComplete);
    EXPECT_EQ(d.state(), c.state);
}

// The length field alone decides where a frame ends. The partial_frame row announces 4 payload
// bytes and delivers 1, so 3 more and the 2 CRC bytes are outstanding and the state stays Body.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderFeedTest,
    testing::Values(
        DecodeCase{"status1", {0x01}, 1, false, ResponseDecoder::Idle},
        DecodeCase{"zero_ignored", {0x00}, 0, false, ResponseDecoder::Idle},
        DecodeCase{"status4", {0x04}, 4, false, ResponseDecoder::Idle},
        DecodeCase{"noise_ignored", {0x05, 0xFF, 0x70, 0x33}, 0, false, ResponseDecoder::Idle},
        DecodeCase{"last_status_wins", {0x01, 0x03}, 3, false, ResponseDecoder::Idle},
        DecodeCase{"frame", kVersionFrame, 0, true, ResponseDecoder::Idle},
        DecodeCase{"partial_frame", {0x71, 0x36, 0x04, 0x00, 0x00, 0x10}, 0, false, ResponseDecoder::Body},
        // Inside a frame status values and 0x71 are data.
        DecodeCase{"frame_with_01_and_71",
                   {0x71, 0x46, 0x04, 0x00, 0x00, 0x01, 0x71, 0x03, 0x71, 0x00, 0x00}, 0, true,
                   ResponseDecoder::Idle},
        DecodeCase{"status_then_frame_keeps_status", [] {
                       Bytes b{0x03};
                       b.insert(b.end(), kVersionFrame.begin(), kVersionFrame.end());
                       return b;
                   }(), 3, true, ResponseDecoder::Idle},
        // A status after a completed, uncollected frame discards the frame.
        DecodeCase{"status_after_frame", [] {
                       Bytes b = kVersionFrame;
                       b.push_back(0x03);
                       return b;
                   }(), 3, false, ResponseDecoder::Idle}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseDecoder, CollectChecksCrcOverTheExpectedSpan)
{
    ResponseDecoder d;
    d.feed(kVersionFrame);
    ASSERT_TRUE(d.frameComplete());
    std::uint8_t out[4] = {};
    EXPECT_TRUE(d.collect(4, out));
    // A successful collect uses the frame up, so the same answer cannot be taken twice.
    EXPECT_FALSE(d.frameComplete());
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x10, 0x20, 0x30, 0x40}));

    // Same frame, one payload byte altered: it completes, the check fails.
    Bytes altered = kVersionFrame;
    // Index 6 is the second payload byte, 0x20, which becomes 0x21 while the CRC in the frame
    // stays as it was.
    altered[6] ^= 0x01;
    d.feed(altered);
    ASSERT_TRUE(d.frameComplete());
    EXPECT_FALSE(d.collect(4, out));

    // Expecting another length takes the CRC over the wrong span.
    d.feed(kVersionFrame);
    EXPECT_FALSE(d.collect(2, out));
    d.feed(responseFrame(0x36, {1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(d.collect(4, out));
}

TEST(ResponseDecoder, FrameWithStatusValuesInPayloadCollectsAndLeavesStatus)
{
    ResponseDecoder d;
    d.feed(0x01);
    // Outside a frame 0x01, 0x03 and 0x04 would be statuses and 0x71 a frame start; here they must
    // neither replace the held status 1 nor restart the frame.
    const Bytes payload{0x01, 0x71, 0x03, 0x04, 0x02, 0x71};
    d.feed(responseFrame(0x46, payload));
    EXPECT_EQ(d.statusCode(), 1);
    std::uint8_t out[6] = {};
    ASSERT_TRUE(d.collect(payload.size(), out));
    EXPECT_EQ(Bytes(out, out + 6), payload);
    EXPECT_TRUE(d.takeStatus(1));
    EXPECT_EQ(d.statusCode(), 0);
}

TEST(ResponseDecoder, TakeStatusOnlyConsumesTheMatchingCode)
{
    ResponseDecoder d;
    d.feed(0x01);
    // A mismatch must leave the held status in place, or waiting for one code would lose another.
    EXPECT_FALSE(d.takeStatus(3));
    EXPECT_EQ(d.statusCode(), 1);
    EXPECT_TRUE(d.takeStatus(1));
    EXPECT_FALSE(d.takeStatus(1));
}

TEST(ResponseDecoder, ResetForgetsAPartialFrame)
{
    ResponseDecoder d;
    d.feed(Bytes{0x71, 0x36, 0x04});
    // Without the reset the decoder would still be in the length field and would take the 0x01
    // below as its second byte.
    d.reset();
    EXPECT_EQ(d.state(), ResponseDecoder::Idle);
    d.feed(0x01);
    EXPECT_EQ(d.statusCode(), 1);
}

TEST(ResponseDecoder, OversizedFrameIsCountedToItsEndAndFailsItsCheck)
{
    // Declares 1000 payload bytes: far more than the 300-byte buffer holds.
    ResponseDecoder d;
    const std::uint32_t declared = 1000;
    Bytes frame{0x71, 0x46, static_cast<std::uint8_t>(declared), static_cast<std::uint8_t>(declared >> 8), 0x00};
    // 1000 payload bytes and 2 CRC bytes follow the header. The values wrap at 256, so they
    // include 0x71, 0x01 and 0x03, which must be counted as data.
    for (std::uint32_t i = 0; i < declared + 2; ++i)
        frame.push_back(static_cast<std::uint8_t>(i));
    d.feed(frame);
    EXPECT_TRUE(d.frameComplete());
    EXPECT_EQ(d.state(), ResponseDecoder::Idle);
    std::uint8_t out[294] = {};
    EXPECT_FALSE(d.collect(declared > 294 ? 294 : declared, out));
    EXPECT_FALSE(d.collect(4, out));

    // The decoder is back in step: a status and a normal frame work again.
    d.feed(0x03);
    EXPECT_TRUE(d.takeStatus(3));
    d.feed(kVersionFrame);
    std::uint8_t ok[4];
    EXPECT_TRUE(d.collect(4, ok));
}

TEST(ResponseDecoder, LargestFittingResponseCollects)
{
    Bytes payload(256);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(255 - i);
    ResponseDecoder d;
    d.feed(responseFrame(0x46, payload));
    Bytes out(256);
    ASSERT_TRUE(d.collect(256, out.data()));
    EXPECT_EQ(out, payload);
}

TEST(ResponseDecoder, MaximumDeclaredLengthDoesNotWrapTheCounter)
{
    ResponseDecoder d;
    // Length 0xFFFFFF plus 2 CRC bytes is 0x1000001. A 24-bit count would wrap to 1 and end the
    // frame at the next byte; after 5000 bytes it must still be open.
    d.feed(Bytes{0x71, 0x46, 0xFF, 0xFF, 0xFF});
    for (int i = 0; i < 5000; ++i)
        d.feed(static_cast<std::uint8_t>(i));
    EXPECT_EQ(d.state(), ResponseDecoder::Body);
    EXPECT_FALSE(d.frameComplete());
}

}  // namespace
}  // namespace halyard
