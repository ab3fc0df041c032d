/*
 * Checks the frames that carry a firmware update and the date stamp written after it. Flash blocks
 * are framed with a bank byte, a two-byte big-endian address and their data, and a block too big
 * for one frame yields no frame. The erase and verify frames are fixed. The stamp is either a day
 * count or five plain date fields, chosen by acceptor variant and image revision.
 */
#include <gtest/gtest.h>

#include "app/link/update_frames.h"

namespace kovrin {
namespace {

TEST(UpdateFrames, BlockFramesByteForByte)
{
    FlashBlock small{0x4010, HexData, {}};
    for (int i = 0; i < 16; ++i)
        small.data.push_back(uint8_t(i));
    // 25 = 5 head bytes (0x27, address, N, 256 − N, code 0x12) + bank + 2 address bytes + 16 data
    // + checksum, and 256 − 25 = 231.
    const Bytes f = FlashBlockFrame(small, 1, 4);
    ASSERT_EQ(f.size(), 25u);
    EXPECT_EQ(f[2], 25);
    EXPECT_EQ(f[3], 231);
    const Bytes head = {0x27, 0x04, 25, 231, 0x12, 0x01, 0x40, 0x10, 0x00, 0x01};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
    uint8_t x = 0;
    // The checksum is the XOR of every byte from the address up to the one before it.
    for (size_t i = 1; i + 1 < f.size(); ++i)
        x ^= f[i];
    EXPECT_EQ(f.back(), x);

    FlashBlock page{0xF580, HexData, Bytes(128, 0xA5)};
    const Bytes p = FlashBlockFrame(page, 0, 4);
    // 128 data bytes + 9 framing bytes = 137, with complement 119; the data runs from p[8] to
    // p[135].
    ASSERT_EQ(p.size(), 137u);
    EXPECT_EQ(p[2], 137);
    EXPECT_EQ(p[3], 119);
    EXPECT_EQ(p[6], 0xF5);
    EXPECT_EQ(p[7], 0x80);
    EXPECT_EQ(p[8], 0xA5);
    EXPECT_EQ(p[135], 0xA5);
}

TEST(UpdateFrames, ABlockNoFrameHoldsIsNotBuilt)
{
    // Bank and address take three of the 249 data bytes a frame holds.
    EXPECT_EQ(FlashBlockFrame({0x4000, HexData, Bytes(246, 0x5A)}, 0, 4).size(), 255u);
    // 247 + 3 + 6 framing bytes = 256, which the one-byte length cannot hold, so an empty frame
    // comes back.
    EXPECT_TRUE(FlashBlockFrame({0x4000, HexData, Bytes(247, 0x5A)}, 0, 4).empty());
}

TEST(UpdateFrames, FixedFrames)
{
    TxBuffer tx{};
    BuildEraseMemory(tx, 4);
    EXPECT_EQ(CompleteFrame(tx), (Bytes{0x27, 0x04, 0x08, 0xF8, 0x14, 0x55, 0xA0, uint8_t(0x04 ^ 0x08 ^ 0xF8 ^ 0x14 ^ 0x55 ^ 0xA0)}));
    // The buffer is reused without wiping; the verify frame is six bytes long, so the erase
    // frame's two data bytes are not carried over.
    BuildVerifyChecksum(tx, 4);
    EXPECT_EQ(CompleteFrame(tx).size(), 6u);
    EXPECT_EQ(CompleteFrame(tx)[4], 0x13);
}

TEST(UpdateFrames, DateStampEncodingByImageRevision)
{
    const struct {
        uint8_t variant;
        const char* revision;
        bool dayCount;
    } cases[] = {
        {7, "0017", false}, {7, "0018", true}, {7, "0100", true}, {5, "0042", false},
        {5, "0043", true},  {5, "0043X", true}, {4, "9999", false}, {0, "0043", false},
    };
    // Day counts need revision 0018 or later on variant 7 and 0043 or later on variant 5; a letter
    // after the digits does not stop it, and variants 4 and 0 do not use it here.
    for (const auto& c : cases)
        EXPECT_EQ(DateStampUsesDayCount(c.variant, c.revision), c.dayCount) << int(c.variant) << c.revision;

    using Stamp = std::array<uint8_t, 5>;
    EXPECT_EQ(DateStampData({2010, 1, 1, 9, 30}, true), (Stamp{0, 0, 0, 0, 0}));
    EXPECT_EQ(DateStampData({2010, 1, 2, 9, 30}, true), (Stamp{1, 0, 0, 0, 0}));
    // Days since 1 January 2010, low byte first: 6187 = 0x182B. The hour and minute are dropped.
    EXPECT_EQ(DateStampData({2026, 12, 10, 8, 5}, true), (Stamp{0x2B, 0x18, 0, 0, 0}));  // 6187 days
    // Plain form: year minus 2000, month, day, hour, minute.
    EXPECT_EQ(DateStampData({2026, 12, 10, 8, 5}, false), (Stamp{26, 12, 10, 8, 5}));
}

}  // namespace
}  // namespace kovrin
