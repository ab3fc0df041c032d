/*
 * Exercises the EEPROM record codec: loading per-variant defaults, decoding a 256-byte image into
 * an EepromRecord, encoding a record back, and choosing a layout by acceptor variant. Variants 5
 * and 9 share one layout with a 176-byte length, and variants 6 and 7 share another with 143.
 * Variant 0 gets the 5/9 defaults but cannot decode, and every other variant reports NoLayout and
 * changes nothing. ProgramState entry points take the variant from the attached acceptor, the free
 * functions take it as an argument, and encoding follows the record's own VariantCode.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/config/eeprom_map.h"
#include "tests/app/config/image_fixture.h"
#include "tests/app/config/variant_scope.h"

namespace kovrin {
namespace {

using test::ImageFromHex;
using test::Pattern;
using test::PatternImage;

using test::Attached;
using test::DefaultsFor;

// Loading defaults through the state both fills the record and sets EepromLength, and the encoded
// defaults must match the hand-written layout 5/9 image byte for byte.
TEST(EepromDefaults, Layout59EncodesToTheHandWrittenImage)
{
    ProgramState state = Attached(5);
    EepromRecord r;
    ASSERT_TRUE(state.LoadEepromDefaults(r));
    EXPECT_EQ(state.EepromLength, 176);
    EepromImage image{};
    ASSERT_TRUE(EncodeEepromImage(r, image));
    EXPECT_EQ(image, ImageFromHex(test::kDefaultsV5Hex));
}

// Variant 7's defaults must encode to the image named after variant 6, so that image serves the
// whole 6/7 layout.
TEST(EepromDefaults, Layout67EncodesToTheHandWrittenImage)
{
    ProgramState state = Attached(7);
    EepromRecord r;
    ASSERT_TRUE(state.LoadEepromDefaults(r));
    EXPECT_EQ(state.EepromLength, 143);
    EepromImage image{};
    ASSERT_TRUE(EncodeEepromImage(r, image));
    EXPECT_EQ(image, ImageFromHex(test::kDefaultsV6Hex));
}

// The layout 6/7 encoder writes nothing between bytes 143 and 249 (see the round-trip test below),
// so these defaults never reach the hex image and are read off the record directly.
TEST(EepromDefaults, Layout67SetsTheFieldsNoImageByteHolds)
{
    EepromRecord r;
    // The marker 9 stays visible in any field the default load skips.
    r.AuditCounters.fill(9);
    r.Bytes232.fill(9);
    LoadEepromDefaults(r, 6);
    EXPECT_EQ(r.Block208[5], 160);
    EXPECT_EQ(r.Block208[6], 47);
    EXPECT_EQ(r.Block208[17], 0);
    EXPECT_EQ(r.Block220[11], 103);
    EXPECT_EQ(r.ExtraByte, 127);
    EXPECT_EQ(r.Block194[6], 155);
    // Those it leaves alone.
    EXPECT_EQ(r.AuditCounters[0], 9);
    EXPECT_EQ(r.Bytes232[5], 9);
}

// With no acceptor attached, the defaults still load with the 5/9 layout and length, but
// VariantCode stays 0.
TEST(EepromDefaults, NoAcceptorYetUsesLayout59WithVariantZero)
{
    ProgramState state = Attached(0);
    EepromRecord r;
    ASSERT_TRUE(state.LoadEepromDefaults(r));
    EXPECT_EQ(r.VariantCode, 0);
    EXPECT_EQ(r.OptionFlags, 0x92);
    EXPECT_EQ(state.EepromLength, 176);
}

// Each row: a field and the image byte(s) it comes from, read off the byte maps.
struct FieldAt {
    const char* name;
    // Widening each accessor to long lets one table mix bytes, 16-bit words and single array
    // elements.
    std::function<long(const EepromRecord&)> get;
    long expected;
};

// Expected value of a big-endian 16-bit field with its high byte at offset i and its low byte at
// i+1, so bytes 0x01 and 0x2C give 300.
long BE(int i) { return Pattern(i) * 256 + Pattern(i + 1); }

// Variant 9 decodes with the 5/9 layout. Rows pin the first and last elements of arrays to their
// offsets. Pulse assignments take two bytes per channel, so channel 23 starts at 16 + 2 × 23 = 62
// and vend assignments begin at 64. Fields this layout lacks keep the record's initial 0.
TEST(EepromDecode, Layout59FieldsComeFromTheirBytes)
{
    ProgramState state = Attached(9);
    EepromRecord record;
    // The third argument 0 decodes the whole image, while 1 stops after the leading part (see
    // PartialDecodeStopsAtTheLeadingPart).
    ASSERT_TRUE(state.DecodeEepromImage(record, PatternImage(), 0));
    const FieldAt rows[] = {
        {"InterfaceType", [](auto& r) { return r.InterfaceType; }, Pattern(1)},
        {"SecurityMask[2]", [](auto& r) { return r.SecurityMask[2]; }, Pattern(4)},
        {"ChannelEnableMask[0]", [](auto& r) { return r.ChannelEnableMask[0]; }, Pattern(5)},
        {"IsoCode[1]", [](auto& r) { return r.IsoCode[1]; }, Pattern(10)},
        {"ScalingFactor", [](auto& r) { return r.ScalingFactor; }, BE(11)},
        {"SignalFlags", [](auto& r) { return r.SignalFlags; }, Pattern(15)},
        {"ChannelPulseAssignment[0]", [](auto& r) { return r.ChannelPulseAssignment[0]; }, BE(16)},
        {"ChannelPulseAssignment[23]", [](auto& r) { return r.ChannelPulseAssignment[23]; }, BE(62)},
        {"ChannelVendAssignment[0]", [](auto& r) { return r.ChannelVendAssignment[0]; }, Pattern(64)},
        {"MdbChannelValue[15]", [](auto& r) { return r.MdbChannelValue[15]; }, Pattern(103)},
        {"PulseOnTime", [](auto& r) { return r.PulseOnTime; }, Pattern(104)},
        {"EscrowTime", [](auto& r) { return r.EscrowTime; }, Pattern(106)},
        {"CcTalkAddress", [](auto& r) { return r.CcTalkAddress; }, Pattern(108)},
        {"CcTalkEncryptionCode[0]", [](auto& r) { return r.CcTalkEncryptionCode[0]; }, Pattern(109)},
        {"CcTalkFlag", [](auto& r) { return r.CcTalkFlag; }, Pattern(115)},
        {"Byte131", [](auto& r) { return r.Byte131; }, Pattern(131)},
        {"SerialNumber[10]", [](auto& r) { return r.SerialNumber[10]; }, Pattern(142)},
        {"AuditCounters[19]", [](auto& r) { return r.AuditCounters[19]; }, Pattern(162)},
        {"Block163[12]", [](auto& r) { return r.Block163[12]; }, Pattern(175)},
        {"Block176[0]", [](auto& r) { return r.Block176[0]; }, Pattern(176)},
        {"Block208[11]", [](auto& r) { return r.Block208[11]; }, Pattern(219)},
        {"Bytes232[0]", [](auto& r) { return r.Bytes232[0]; }, Pattern(232)},
        {"Block244[5]", [](auto& r) { return r.Block244[5]; }, Pattern(249)},
        {"SetupRevision", [](auto& r) { return r.SetupRevision; }, Pattern(251)},
        {"VariantCode", [](auto& r) { return r.VariantCode; }, Pattern(252)},
        {"EndWord", [](auto& r) { return r.EndWord; }, BE(254)},
        {"Word80 untouched", [](auto& r) { return r.Word80; }, 0},
        {"Block208[12] untouched", [](auto& r) { return r.Block208[12]; }, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.get(record), row.expected) << row.name;
    // Unlike the 6/7 decoder, the 5/9 decoder sets EepromLength.
    EXPECT_EQ(state.EepromLength, 176);
}

// In layout 6/7 each pulse assignment takes one byte, so channel 23 sits at 39 and later fields
// shift down. Vend starts at 40, and ExtendedBlock spans 105 to 142, ending just below the
// 143-byte length. The tail bytes at 250, 253 and 254 are still decoded.
TEST(EepromDecode, Layout67FieldsComeFromTheirBytes)
{
    ProgramState state = Attached(6);
    // The sentinel 42 differs from both layout lengths, so any write by the decoder would show.
    state.EepromLength = 42;
    EepromRecord record;
    ASSERT_TRUE(state.DecodeEepromImage(record, PatternImage(), 0));
    const FieldAt rows[] = {
        {"ScalingFactor", [](auto& r) { return r.ScalingFactor; }, BE(11)},
        {"ChannelPulseAssignment[0]", [](auto& r) { return r.ChannelPulseAssignment[0]; }, Pattern(16)},
        {"ChannelPulseAssignment[23]", [](auto& r) { return r.ChannelPulseAssignment[23]; }, Pattern(39)},
        {"ChannelVendAssignment[0]", [](auto& r) { return r.ChannelVendAssignment[0]; }, Pattern(40)},
        {"MdbChannelValue[0]", [](auto& r) { return r.MdbChannelValue[0]; }, Pattern(64)},
        {"Word80", [](auto& r) { return r.Word80; }, BE(80)},
        {"EscrowTime", [](auto& r) { return r.EscrowTime; }, Pattern(82)},
        {"Byte107", [](auto& r) { return r.Byte107; }, Pattern(83)},
        {"CcTalkAddress", [](auto& r) { return r.CcTalkAddress; }, Pattern(84)},
        {"CcTalkSerialNumber[2]", [](auto& r) { return r.CcTalkSerialNumber[2]; }, Pattern(90)},
        {"Byte131", [](auto& r) { return r.Byte131; }, Pattern(91)},
        {"SerialNumber[0]", [](auto& r) { return r.SerialNumber[0]; }, Pattern(92)},
        {"PulseOnTime", [](auto& r) { return r.PulseOnTime; }, Pattern(103)},
        {"PulseOffTime", [](auto& r) { return r.PulseOffTime; }, Pattern(104)},
        {"ExtendedBlock[37]", [](auto& r) { return r.ExtendedBlock[37]; }, Pattern(142)},
        {"ExtendedBlock[38] untouched", [](auto& r) { return r.ExtendedBlock[38]; }, 0},
        {"Byte250", [](auto& r) { return r.Byte250; }, Pattern(250)},
        {"CalibrationRevision", [](auto& r) { return r.CalibrationRevision; }, Pattern(253)},
        {"EndWord", [](auto& r) { return r.EndWord; }, BE(254)},
        {"CcTalkFlag untouched", [](auto& r) { return r.CcTalkFlag; }, 0},
        {"AuditCounters[0] untouched", [](auto& r) { return r.AuditCounters[0]; }, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.get(record), row.expected) << row.name;
    EXPECT_EQ(state.EepromLength, 42) << "the layout 6/7 decoder leaves the length alone";
}

// Decoding the pattern and encoding it again must reproduce all 256 bytes, so the 5/9 decoder and
// encoder must agree on every offset.
TEST(EepromRoundTrip, Layout59ReproducesEveryByte)
{
    EepromRecord r;
    // The free decoder takes its layout from the argument 5, whatever image byte 252 holds.
    DecodeEepromImage(r, PatternImage(), 0, 5);
    r.VariantCode = 5;  // encoding follows the record's own variant
    EepromImage out{};
    ASSERT_TRUE(EncodeEepromImage(r, out));
    EepromImage expected = PatternImage();
    // Byte 252 carries VariantCode, the one value changed before encoding.
    expected[252] = 5;
    EXPECT_EQ(out, expected);
}

// Bytes 143 to 249 must keep the 0xEE filler and byte 252 gets the variant. Every other byte,
// including the tail at 250 to 255, must equal the pattern it was decoded from.
TEST(EepromRoundTrip, Layout67WritesItsBytesAndKeeps143To249)
{
    EepromRecord r;
    DecodeEepromImage(r, PatternImage(), 0, 7);
    r.VariantCode = 7;
    for (int& v : r.ChannelPulseAssignment)
        v &= 0xFF;  // one byte per channel in this layout
    EepromImage out;
    out.fill(0xEE);
    ASSERT_TRUE(EncodeEepromImage(r, out));
    for (int i = 0; i < 256; ++i) {
        const uint8_t expected = (i >= 143 && i <= 249) ? 0xEE : (i == 252 ? 7 : Pattern(i));
        EXPECT_EQ(out[i], expected) << "byte " << i;
    }
}

// With third argument 1 only the leading part is decoded, so every tail field keeps its sentinel.
// The serial's last byte lies at 142 in layout 5/9 and at 102 in layout 6/7, inside the leading
// part in both.
TEST(EepromDecode, PartialDecodeStopsAtTheLeadingPart)
{
    struct Case {
        uint8_t variant;
        int firstUntouched;  // image byte after the leading part
    };
    for (const Case c : {Case{5, 176}, Case{7, 143}}) {
        EepromRecord before;
        before.Block176.fill(1);
        before.Block244.fill(2);
        before.Byte250 = 3;
        before.SetupRevision = 4;
        before.VariantCode = 5;
        before.CalibrationRevision = 6;
        before.EndWord = 7;
        EepromRecord r = before;
        DecodeEepromImage(r, PatternImage(), 1, c.variant);
        EXPECT_EQ(r.Block176, before.Block176);
        EXPECT_EQ(r.Block244, before.Block244);
        EXPECT_EQ(r.Byte250, 3);
        EXPECT_EQ(r.SetupRevision, 4);
        EXPECT_EQ(r.VariantCode, 5);
        EXPECT_EQ(r.CalibrationRevision, 6);
        EXPECT_EQ(r.EndWord, 7);
        EXPECT_EQ(r.HeaderByte, Pattern(0)) << "the leading part is decoded";
        EXPECT_EQ(r.SerialNumber[10], Pattern(c.variant == 5 ? 142 : 102));
    }
}

// Channel 5 starts at 16 + 2 × 5 = 26, and 300 is 0x012C, so 0x01 lands at 26 and 0x2C at 27.
// Bytes 11 and 12 hold the default scaling factor 100 as 0x00, 0x64.
TEST(EepromEncode, SixteenBitValuesAreBigEndian)
{
    EepromRecord r = DefaultsFor(5);
    r.ChannelPulseAssignment[5] = 300;
    EepromImage image{};
    ASSERT_TRUE(EncodeEepromImage(r, image));
    EXPECT_EQ(image[26], 0x01);
    EXPECT_EQ(image[27], 0x2C);
    EXPECT_EQ(image[11], 0x00);
    EXPECT_EQ(image[12], 0x64);
}

// Each case breaks one limit on a default record: one byte per pulse in layout 6/7, and 16 bits
// for pulses in 5/9, for scaling, for Word80 and for EndWord. The whole pattern image must come
// back unchanged, so no byte may be written before the failure is found.
TEST(EepromEncode, RefusesValuesThatDoNotFitAndLeavesTheImage)
{
    struct Case {
        const char* name;
        uint8_t variant;
        std::function<void(EepromRecord&)> spoil;
    };
    const Case cases[] = {
        {"pulse 256 in one byte", 7, [](EepromRecord& r) { r.ChannelPulseAssignment[3] = 256; }},
        {"pulse 300 in one byte", 6, [](EepromRecord& r) { r.ChannelPulseAssignment[0] = 300; }},
        {"pulse 65536", 5, [](EepromRecord& r) { r.ChannelPulseAssignment[23] = 65536; }},
        {"negative scaling", 9, [](EepromRecord& r) { r.ScalingFactor = -1; }},
        {"scaling 70000", 7, [](EepromRecord& r) { r.ScalingFactor = 70000; }},
        {"word 80 too big", 6, [](EepromRecord& r) { r.Word80 = 65536; }},
        {"end word too big", 5, [](EepromRecord& r) { r.EndWord = 0x10000; }},
    };
    for (const Case& c : cases) {
        EepromRecord r = DefaultsFor(c.variant);
        c.spoil(r);
        EepromImage image = PatternImage();
        const CodecResult result = EncodeEepromImage(r, image);
        EXPECT_EQ(result.status, CodecStatus::ValueOutOfRange) << c.name;
        EXPECT_FALSE(result.message.empty()) << c.name;
        EXPECT_EQ(image, PatternImage()) << c.name;
    }
    // The limits themselves fit.
    EepromRecord r = DefaultsFor(7);
    // 255 and 65535 are the largest values that fit, and byte 16 is channel 0's single pulse byte
    // in layout 6/7.
    r.ChannelPulseAssignment[0] = 255;
    r.ScalingFactor = 65535;
    EepromImage image{};
    EXPECT_TRUE(EncodeEepromImage(r, image));
    EXPECT_EQ(image[16], 255);
}

// Decode, defaults and encode must each return NoLayout for these variants, leaving the record and
// the image exactly as they were. HeaderByte 0xAB is a marker that would reveal any reset of the
// record.
TEST(EepromDispatch, VariantsWithoutALayoutChangeNothingAndSaySo)
{
    for (int variant : {1, 2, 3, 4, 8, 10, 255}) {
        ProgramState state = Attached(static_cast<uint8_t>(variant));
        EepromRecord r;
        r.HeaderByte = 0xAB;
        const EepromRecord before = r;
        EXPECT_EQ(state.DecodeEepromImage(r, PatternImage(), 0).status, CodecStatus::NoLayout) << variant;
        EXPECT_EQ(state.LoadEepromDefaults(r).status, CodecStatus::NoLayout) << variant;
        EXPECT_EQ(r, before) << variant;

        // The encoder reads the layout from the record, so the variant has to be stored in it.
        r.VariantCode = static_cast<uint8_t>(variant);
        EepromImage image = PatternImage();
        EXPECT_EQ(EncodeEepromImage(r, image).status, CodecStatus::NoLayout) << variant;
        EXPECT_EQ(image, PatternImage()) << variant;
    }
    // Variant 0 loads defaults but has no layout to decode with.
    ProgramState none = Attached(0);
    EepromRecord r;
    EXPECT_EQ(none.DecodeEepromImage(r, PatternImage(), 0).status, CodecStatus::NoLayout);
}

// EncodeEepromImage takes no ProgramState, so only the record's VariantCode can pick the 6/7
// layout.
TEST(EepromDispatch, EncodeFollowsTheRecordNotTheAttachedAcceptor)
{
    EepromRecord r = DefaultsFor(7);  // a layout 6/7 record, e.g. from a file
    EepromImage image{};  // with a variant 5 acceptor attached
    ASSERT_TRUE(EncodeEepromImage(r, image));
    EXPECT_EQ(image, ImageFromHex(test::kDefaultsV6Hex));
}

// For each variant from 0 to 10, including those without a layout, the free functions given v and
// the entry points of an acceptor of variant v must leave identical records.
TEST(EepromDispatch, EntryPointsGoByTheAttachedAcceptor)
{
    // The variant given decides; the state's entry points give the attached acceptor's.
    for (int variant = 0; variant <= 10; ++variant) {
        const auto v = static_cast<uint8_t>(variant);
        EepromRecord byArgument, byAttached;
        byArgument.HeaderByte = byAttached.HeaderByte = 0xAB;
        ProgramState attached = Attached(v);
        DecodeEepromImage(byArgument, PatternImage(), 0, v);
        attached.DecodeEepromImage(byAttached, PatternImage(), 0);
        EXPECT_EQ(byArgument, byAttached) << "decode, variant " << variant;

        EepromRecord defaultsByArgument, defaultsByAttached;
        LoadEepromDefaults(defaultsByArgument, v);
        attached.LoadEepromDefaults(defaultsByAttached);
        EXPECT_EQ(defaultsByArgument, defaultsByAttached) << "defaults, variant " << variant;
    }
}

// A variant 0 record yields 0 here, although loading variant 0 defaults through the state set
// EepromLength to 176.
TEST(EepromLength, FollowsTheRecordBeingWritten)
{
    EXPECT_EQ(EepromLengthOf(DefaultsFor(5)), 176);
    EXPECT_EQ(EepromLengthOf(DefaultsFor(9)), 176);
    EXPECT_EQ(EepromLengthOf(DefaultsFor(6)), 143);
    EXPECT_EQ(EepromLengthOf(DefaultsFor(7)), 143);
    EXPECT_EQ(EepromLengthOf(DefaultsFor(0)), 0) << "a record of no acceptor is never written";
}

}  // namespace
}  // namespace kovrin
