/*
 * Checks the byte layout of outgoing link frames and the check on reply checksums. A frame opens
 * with 0x27, then the address, a length byte N and its complement 256 − N, then the command code
 * and any data. Its last byte is the XOR of every byte from the address up to it. Sent() builds a
 * fixed frame and completes it, and returns an empty vector when the code has no fixed form.
 */
#include <gtest/gtest.h>

#include "app/link/serial_frame.h"

namespace kovrin {
namespace {

Bytes Sent(int16_t code, uint8_t address)
{
    TxBuffer tx{};
    if (!BuildFixedFrame(tx, code, address))
        return {};
    return CompleteFrame(tx);
}

TEST(SerialFrame, FixedFramesAreByteExact)
{
    // For a poll to address 4, 0x04 ^ 0x06 ^ 0xFA ^ 0x06 = 0xFE; to address 0 the same XOR gives
    // 0xFA.
    EXPECT_EQ(Sent(CmdPoll, 4), (Bytes{0x27, 0x04, 0x06, 0xFA, 0x06, 0xFE}));
    EXPECT_EQ(Sent(CmdPoll, 0), (Bytes{0x27, 0x00, 0x06, 0xFA, 0x06, 0xFA}));
    EXPECT_EQ(Sent(CmdStartUpdate, 0), (Bytes{0x27, 0x00, 0x0A, 0xF6, 0x11, 0x55, 0xA0, 0x55, 0x88, 0xC5}));
}

TEST(SerialFrame, OnlyTheFixedCodesAreBuilt)
{
    for (int16_t code : {0x02, 0x06, 0x11, 0x20, 0x24, 0x35}) {
        TxBuffer tx{};
        EXPECT_TRUE(BuildFixedFrame(tx, code, 4)) << code;
        // The length and its complement must add to 256, as 0x06 + 0xFA do.
        EXPECT_EQ(tx[2] + tx[3], 256) << code;
        EXPECT_EQ(tx[4], code) << code;
    }
    for (int16_t code : {0x00, 0x12, 0x13, 0x21, 0x34, 0x99, 0x100}) {
        TxBuffer tx{};
        tx[4] = 0x77;
        // A refused code must leave the buffer as it was, so no caller bytes are partly
        // overwritten.
        EXPECT_FALSE(BuildFixedFrame(tx, code, 4)) << code;
        EXPECT_EQ(tx[4], 0x77) << "code byte untouched for " << code;
    }
}

TEST(SerialFrame, HeadsHoldTheirLengthOrAreNotWritten)
{
    for (const size_t data : {size_t(0), size_t(4), MaxFrameLength - FrameHeaderLength}) {
        TxBuffer tx{};
        ASSERT_TRUE(WriteFrameHead(tx, CmdWriteConfiguration, 4, data)) << data;
        EXPECT_EQ((Bytes{tx[0], tx[1], tx[4]}), (Bytes{0x27, 0x04, 0x21})) << data;
        EXPECT_EQ(tx[2], FrameHeaderLength + data) << data;
        EXPECT_EQ(tx[2] + tx[3], 256) << data;
    }
    // N is one byte: a longer frame would go out with a wrong length.
    TxBuffer tx{};
    EXPECT_FALSE(WriteFrameHead(tx, CmdWriteConfiguration, 4, MaxFrameLength - FrameHeaderLength + 1));
    // Refused, the head is not written at all and the buffer still compares equal to a fresh one.
    EXPECT_EQ(tx, TxBuffer{});
}

TEST(SerialFrame, MemoryReadKeepsTheCallersData)
{
    TxBuffer tx{};
    tx[5] = 0x00;
    tx[6] = 0x01;
    tx[7] = 0x80;
    tx[8] = 0x80;
    ASSERT_TRUE(BuildFixedFrame(tx, CmdReadMemory, 4));
    const Bytes f = CompleteFrame(tx);
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[6], 0x01);
    EXPECT_EQ(f[8], 0x80);
    // Changing the address from 0x04 to 0x08 and XOR-ing both into the last byte keeps the frame
    // valid, which shows the checksum covers the address byte.
    EXPECT_TRUE(CheckReplyChecksum(Bytes{0x27, 0x08, f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                                         uint8_t(f[9] ^ 0x04 ^ 0x08)}));
}

TEST(SerialFrame, ChecksumNeedsTheWholeFrame)
{
    // 0x08 ^ 0x06 ^ 0xFA ^ 0x06 = 0xF2.
    const Bytes poll = {0x27, 0x08, 0x06, 0xFA, 0x06, 0xF2};
    EXPECT_TRUE(CheckReplyChecksum(poll));
    Bytes bad = poll;
    bad[5] ^= 1;
    EXPECT_FALSE(CheckReplyChecksum(bad));
    EXPECT_FALSE(CheckReplyChecksum(Bytes(poll.begin(), poll.end() - 1)));
    // The length byte says 2 while six bytes are present, and the last byte does not match their
    // XOR either, so the frame is refused.
    EXPECT_FALSE(CheckReplyChecksum(Bytes{0x27, 0x08, 0x02, 0xFE, 0x0A, 0x00}));
}

}  // namespace
}  // namespace kovrin
