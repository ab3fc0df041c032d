/*
 * Converts between the acceptor's configuration memory image and the EepromRecord being edited,
 * using one table per layout. Each MapEntry names an image offset, an element count, an encoding
 * and the accessor that reaches its record field. Decode walks a table and copies image bytes into
 * fields. Encode first checks every wide value against its encoding's range, and only then writes
 * the table back into the image. ApplyDefaults fills fields from separate default tables, and the
 * public entry points pick a table from the variant's layout: decoding takes the variant as an
 * argument, while encoding and length use the record's own VariantCode.
 */
#include "app/config/eeprom_map.h"

#include <type_traits>
#include <vector>

namespace kovrin {

namespace {

// How a run of image bytes holds its field.
enum class Encoding {
    Bytes,  // copied one to one
    BE16,   // 16-bit big-endian value per 32-bit field element
    Low8,   // one byte per 32-bit field element (the value's low byte)
};

using BytesOf = uint8_t* (*)(EepromRecord&);
using LongsOf = int32_t* (*)(EepromRecord&);

// Gives the tables one way to reach any byte field. A lone uint8_t member is returned by address
// and an array member by data(), so both are indexed from element 0. Member is a pointer to an
// EepromRecord member, fixed at compile time for each field.
template <auto Member>
uint8_t* BytesOfField(EepromRecord& r)
{
    auto& f = r.*Member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, uint8_t>)
        return &f;
    else
        return f.data();
}

// The int32_t counterpart of BytesOfField, for fields held wider than a byte so that Check can see
// values outside what the image stores.
template <auto Member>
int32_t* LongsOfField(EepromRecord& r)
{
    auto& f = r.*Member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, int32_t>)
        return &f;
    else
        return f.data();
}

// One run of image bytes and the record field it maps to. As the two macros below build it, bytes
// is set only for Encoding::Bytes and longs only for BE16 and Low8.
struct MapEntry {
    int offset;  // first image byte
    // A BE16 entry spans 2 * count image bytes and the others span count bytes, so
    // ChannelPulseAssignment in layout 5 covers bytes 16 to 63.
    int count;   // field elements
    Encoding encoding;
    BytesOf bytes;
    LongsOf longs;
    // BYTES entries get the field's own name here through #field, but only LONGS entries ever
    // reach OutOfRange, so only their labels are shown.
    const char* label;  // how a refused value is named to the user
    // The Lead entries cover bytes 0 to 175 in layout 5 and bytes 0 to 142 in layout 6, which are
    // exactly the lengths EepromLengthOfLayout reports.
    bool leading;       // part of the leading decode (PartialDecode 1)
};

#define BYTES(off, n, field, lead) \
    MapEntry{off, n, Encoding::Bytes, &BytesOfField<&EepromRecord::field>, nullptr, #field, lead}
#define LONGS(off, n, enc, field, label, lead) \
    MapEntry{off, n, Encoding::enc, nullptr, &LongsOfField<&EepromRecord::field>, label, lead}

constexpr bool Lead = true;
constexpr bool Tail = false;

// Bytes 0 to 15 are the same in both layouts.
const std::vector<MapEntry> kHead = {
    BYTES(0, 1, HeaderByte, Lead),
    BYTES(1, 1, InterfaceType, Lead),
    BYTES(2, 3, SecurityMask, Lead),
    BYTES(5, 3, ChannelEnableMask, Lead),
    BYTES(8, 1, PulsesPerUnit, Lead),
    BYTES(9, 2, IsoCode, Lead),
    LONGS(11, 1, BE16, ScalingFactor, "The scaling factor", Lead),
    BYTES(13, 1, DecimalPlaces, Lead),
    BYTES(14, 1, OptionFlags, Lead),
    BYTES(15, 1, SignalFlags, Lead),
};

// Takes a by value and appends b, so each layout's table starts with the shared head entries and
// its offsets keep rising.
std::vector<MapEntry> Join(std::vector<MapEntry> a, const std::vector<MapEntry>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Layout 5 maps every byte from 0 to 255 with no gap: each entry starts where the previous one's
// span ends, finishing with the 16-bit end word at bytes 254 and 255.
const std::vector<MapEntry> kMapV5 = Join(kHead, {
    LONGS(16, 24, BE16, ChannelPulseAssignment, "The pulse value of channel", Lead),
    BYTES(64, 24, ChannelVendAssignment, Lead),
    BYTES(88, 16, MdbChannelValue, Lead),
    BYTES(104, 1, PulseOnTime, Lead),
    BYTES(105, 1, PulseOffTime, Lead),
    BYTES(106, 1, EscrowTime, Lead),
    BYTES(107, 1, Byte107, Lead),
    BYTES(108, 1, CcTalkAddress, Lead),
    BYTES(109, 3, CcTalkEncryptionCode, Lead),
    BYTES(112, 3, CcTalkSerialNumber, Lead),
    BYTES(115, 1, CcTalkFlag, Lead),
    BYTES(116, 15, Block116, Lead),
    BYTES(131, 1, Byte131, Lead),
    BYTES(132, 11, SerialNumber, Lead),
    BYTES(143, 20, AuditCounters, Lead),
    BYTES(163, 13, Block163, Lead),
    BYTES(176, 6, Block176, Tail),
    BYTES(182, 6, Block182, Tail),
    BYTES(188, 6, Block188, Tail),
    BYTES(194, 7, Block194, Tail),
    BYTES(201, 7, Block201, Tail),
    BYTES(208, 12, Block208, Tail),
    BYTES(220, 12, Block220, Tail),
    BYTES(232, 6, Bytes232, Tail),
    BYTES(238, 6, Block238, Tail),
    BYTES(244, 6, Block244, Tail),
    BYTES(250, 1, Byte250, Tail),
    BYTES(251, 1, SetupRevision, Tail),
    BYTES(252, 1, VariantCode, Tail),
    BYTES(253, 1, CalibrationRevision, Tail),
    LONGS(254, 1, BE16, EndWord, "The end word", Tail),
});

// Bytes 143 to 249 are not part of this layout; encoding keeps them.
const std::vector<MapEntry> kMapV6 = Join(kHead, {
    LONGS(16, 24, Low8, ChannelPulseAssignment, "The pulse value of channel", Lead),
    BYTES(40, 24, ChannelVendAssignment, Lead),
    BYTES(64, 16, MdbChannelValue, Lead),
    LONGS(80, 1, BE16, Word80, "The word at bytes 80-81", Lead),
    BYTES(82, 1, EscrowTime, Lead),
    BYTES(83, 1, Byte107, Lead),
    BYTES(84, 1, CcTalkAddress, Lead),
    BYTES(85, 3, CcTalkEncryptionCode, Lead),
    BYTES(88, 3, CcTalkSerialNumber, Lead),
    BYTES(91, 1, Byte131, Lead),
    BYTES(92, 11, SerialNumber, Lead),
    BYTES(103, 1, PulseOnTime, Lead),
    BYTES(104, 1, PulseOffTime, Lead),
    BYTES(105, 38, ExtendedBlock, Lead),
    BYTES(250, 1, Byte250, Tail),
    BYTES(251, 1, SetupRevision, Tail),
    BYTES(252, 1, VariantCode, Tail),
    BYTES(253, 1, CalibrationRevision, Tail),
    LONGS(254, 1, BE16, EndWord, "The end word", Tail),
});

#undef BYTES
#undef LONGS

// Any layout other than V5, None included, yields the layout 6 table; its one caller tests for
// None before calling.
const std::vector<MapEntry>& MapOf(EepromLayout layout)
{
    return layout == EepromLayout::V5 ? kMapV5 : kMapV6;
}

// Fills record fields from the image entry by entry. With PartialDecode equal to 1 only Lead
// entries are read, so tail fields, VariantCode among them, keep their previous values. Nothing is
// range-checked here: BE16 yields 0 to 65535 and Low8 yields 0 to 255.
void Decode(const std::vector<MapEntry>& map, EepromRecord& record, const EepromImage& image,
            int32_t PartialDecode)
{
    for (const MapEntry& e : map) {
        if (PartialDecode == 1 && !e.leading)
            continue;
        for (int i = 0; i < e.count; ++i) {
            switch (e.encoding) {
            case Encoding::Bytes:
                e.bytes(record)[i] = image.at(size_t(e.offset + i));
                break;
            case Encoding::BE16:
                // Big-endian order: bytes 3 and 232 at offset 2i give 3 * 256 + 232 = 1000.
                e.longs(record)[i] = image.at(size_t(e.offset + 2 * i)) * 256 + image.at(size_t(e.offset + 2 * i + 1));
                break;
            case Encoding::Low8:
                // Layout 6 keeps one byte per channel pulse value, so the value read is 0 to 255.
                e.longs(record)[i] = image.at(size_t(e.offset + i));
                break;
            }
        }
    }
}

// The 1-based position is added only for multi-element fields. For example, index 2 of
// ChannelPulseAssignment holding 300 under layout 6 reads "The pulse value of channel 3 is 300;
// ... holds 0 to 255 there."
CodecResult OutOfRange(const MapEntry& e, int index, int32_t value, int32_t max)
{
    std::string what = e.label;
    if (e.count > 1)
        what += " " + std::to_string(index + 1);
    return {CodecStatus::ValueOutOfRange,
            what + " is " + std::to_string(value) + "; the acceptor's configuration memory holds 0 to " +
                std::to_string(max) + " there."};
}

// Returns the first out-of-range wide value in table order, or a default result when every value
// fits. Bytes entries are skipped because a uint8_t field cannot leave 0 to 255.
CodecResult Check(const std::vector<MapEntry>& map, const EepromRecord& record)
{
    auto& r = const_cast<EepromRecord&>(record);  // the accessors only read here
    for (const MapEntry& e : map) {
        if (e.encoding == Encoding::Bytes)
            continue;
        // BE16 stores two image bytes per element and Low8 stores one, hence the limits 65535 and
        // 255.
        const int32_t max = e.encoding == Encoding::BE16 ? 65535 : 255;
        for (int i = 0; i < e.count; ++i) {
            const int32_t v = e.longs(r)[i];
            if (v < 0 || v > max)
                return OutOfRange(e, i, v, max);
        }
    }
    return {};
}

// Refuses before writing anything, so a refused record leaves the image as it was.
CodecResult Encode(const std::vector<MapEntry>& map, const EepromRecord& record, EepromImage& image)
{
    if (CodecResult fits = Check(map, record); !fits)
        return fits;
    auto& r = const_cast<EepromRecord&>(record);  // the accessors only read here
    // Unlike Decode there is no partial mode here: every entry, tail ones included, is written.
    for (const MapEntry& e : map) {
        for (int i = 0; i < e.count; ++i) {
            switch (e.encoding) {
            case Encoding::Bytes:
                image.at(size_t(e.offset + i)) = e.bytes(r)[i];
                break;
            case Encoding::BE16: {
                const int32_t v = e.longs(r)[i];
                // This split inverts Decode: 1000 becomes 1000 / 256 = 3 and 1000 % 256 = 232.
                // Check has already kept v within 0 to 65535.
                image.at(size_t(e.offset + 2 * i)) = static_cast<uint8_t>(v / 256);
                image.at(size_t(e.offset + 2 * i + 1)) = static_cast<uint8_t>(v % 256);
                break;
            }
            case Encoding::Low8:
                // Check has already limited v to 0 to 255, so the cast keeps the whole value.
                image.at(size_t(e.offset + i)) = static_cast<uint8_t>(e.longs(r)[i]);
                break;
            }
        }
    }
    return {};
}

// One default: the values of a field's first elements, the last value
// repeated up to `count` elements.
struct DefaultEntry {
    // As the DEF_ macros build it, only one of the two accessors is set; ApplyDefaults tests bytes
    // first.
    BytesOf bytes;
    LongsOf longs;
    int count;
    std::vector<int> values;
};

#define DEF_BYTES(field, n, ...) DefaultEntry{&BytesOfField<&EepromRecord::field>, nullptr, n, {__VA_ARGS__}}
#define DEF_LONGS(field, n, ...) DefaultEntry{nullptr, &LongsOfField<&EepromRecord::field>, n, {__VA_ARGS__}}

// The default ccTalk encryption code 507913, last digits first as packed BCD.
#define DEFAULT_ENCRYPTION_CODE 0x31, 0x97, 0x05

// Defaults shared by both layouts. A field named neither here nor in the layout's own table keeps
// whatever value the record held before.
const std::vector<DefaultEntry> kCommonDefaults = {
    DEF_BYTES(HeaderByte, 1, 0x55),
    DEF_BYTES(InterfaceType, 1, 7),
    DEF_BYTES(SecurityMask, 3, 0),
    DEF_BYTES(ChannelEnableMask, 3, 255),
    DEF_BYTES(PulsesPerUnit, 1, 1),
    DEF_BYTES(IsoCode, 2, 0x00, 0x01),
    DEF_LONGS(ScalingFactor, 1, 100),
    DEF_BYTES(DecimalPlaces, 1, 2),
    DEF_LONGS(ChannelPulseAssignment, 24, 1, 5, 10, 20, 50, 100, 0),
    DEF_BYTES(ChannelVendAssignment, 24, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
              20, 21, 22, 23, 24),
    DEF_BYTES(MdbChannelValue, 16, 1, 5, 10, 20, 50, 100, 0),
    DEF_BYTES(PulseOnTime, 1, 50),
    DEF_BYTES(PulseOffTime, 1, 50),
    // Layout 6/7 names no escrow time of its own; defaults must not depend on
    // the record loaded before, so both layouts use 30.
    DEF_BYTES(EscrowTime, 1, 30),
    DEF_BYTES(Byte107, 1, 0),
    DEF_BYTES(CcTalkAddress, 1, 40),
    DEF_BYTES(CcTalkEncryptionCode, 3, DEFAULT_ENCRYPTION_CODE),
    DEF_BYTES(CcTalkSerialNumber, 3, 0x30),
    DEF_BYTES(CcTalkFlag, 1, 0),
    DEF_BYTES(Block116, 15, 0),
    DEF_BYTES(Byte131, 1, 0),
    DEF_BYTES(SerialNumber, 11, 0x30),
    DEF_BYTES(Block163, 13, 0),
    DEF_BYTES(Block176, 6, 250),
    DEF_BYTES(Block182, 6, 51),
    DEF_BYTES(Block188, 6, 136),
    DEF_BYTES(Block194, 7, 120, 120, 120, 120, 120, 120, 155),
    DEF_BYTES(Block201, 7, 120, 120, 120, 120, 120, 120, 155),
    DEF_BYTES(Byte250, 1, 0),
    DEF_LONGS(EndWord, 1, 0),
};

// Layout 5 only. Bytes232 here becomes 119, 119, 119, 119, 0, 0, because the last listed value
// fills the remaining elements.
const std::vector<DefaultEntry> kDefaultsV5 = {
    DEF_BYTES(OptionFlags, 1, 0x92),
    DEF_BYTES(SignalFlags, 1, 0x02),
    DEF_BYTES(AuditCounters, 20, 0),
    DEF_BYTES(Block208, 12, 160),
    DEF_BYTES(Block220, 12, 51),
    DEF_BYTES(Bytes232, 6, 119, 119, 119, 119, 0),
    DEF_BYTES(Block238, 6, 128),
    DEF_BYTES(Block244, 6, 255),
    DEF_BYTES(SetupRevision, 1, 2),
    DEF_BYTES(CalibrationRevision, 1, 4),
};

// Layout 6 only. Several fields here, such as Block208 and SpareBlock, have no kMapV6 entry, so
// they are set in the record only. ExtendedBlock is filled to 128 elements although the map moves
// 38.
const std::vector<DefaultEntry> kDefaultsV6 = {
    DEF_BYTES(OptionFlags, 1, 0x03),
    DEF_BYTES(SignalFlags, 1, 0x82),
    DEF_LONGS(Word80, 1, 0),
    DEF_BYTES(ExtendedBlock, 128, 0),
    DEF_BYTES(Block208, 18, 160, 160, 160, 160, 160, 160, 47, 47, 47, 47, 47, 47, 0),
    DEF_BYTES(Block220, 18, 51, 51, 51, 51, 51, 51, 103, 103, 103, 103, 103, 103, 0),
    DEF_BYTES(ExtraBytes, 10, 0),
    DEF_BYTES(ExtraByte, 1, 127),
    DEF_BYTES(SpareBlock, 128, 0),
    DEF_BYTES(SetupRevision, 1, 1),
    DEF_BYTES(CalibrationRevision, 1, 1),
};

#undef DEF_BYTES
#undef DEF_LONGS
#undef DEFAULT_ENCRYPTION_CODE

// Element i takes values[min(i, size - 1)]. The pulse defaults 1, 5, 10, 20, 50, 100, 0 therefore
// give channels 1 to 6 those values and channels 7 to 24 zero. Byte fields take the value's low
// byte.
void ApplyDefaults(const std::vector<DefaultEntry>& defaults, EepromRecord& record)
{
    for (const DefaultEntry& d : defaults) {
        for (int i = 0; i < d.count; ++i) {
            const int v = d.values[std::min(size_t(i), d.values.size() - 1)];
            if (d.bytes)
                d.bytes(record)[i] = static_cast<uint8_t>(v);
            else
                d.longs(record)[i] = v;
        }
    }
}

// Returns a default result, which Encode's test treats as success, carrying the layout's length.
CodecResult Done(int16_t length)
{
    CodecResult done;
    done.length = length;
    return done;
}

// Builds the refusal for a variant whose layout is None; what names the kind of data that has no
// layout.
CodecResult NoLayout(const char* what, int variant)
{
    return {CodecStatus::NoLayout, std::string("There is no ") + what + " for acceptor variant " +
                                       std::to_string(variant) + "."};
}

}  // namespace

// The layout comes from the variant's table row.
EepromLayout LayoutOfVariant(int variant)
{
    return VariantRow(variant).Layout;
}

// Variant 0 always gets layout 5 defaults, whatever its row says. Other variants use their row's
// layout, which may be None.
EepromLayout DefaultsLayoutOfVariant(int variant)
{
    return variant == 0 ? EepromLayout::V5 : LayoutOfVariant(variant);
}

// Each length equals the end of that table's Lead entries; None gives 0.
int16_t EepromLengthOfLayout(EepromLayout layout)
{
    switch (layout) {
    case EepromLayout::V5:
        return 176;
    case EepromLayout::V6:
        return 143;
    case EepromLayout::None:
        break;
    }
    return 0;
}

// Uses the record's own VariantCode. After a decode with PartialDecode 1, that is still the code
// the record held before, because VariantCode is a tail field.
int16_t EepromLengthOf(const EepromRecord& record)
{
    return EepromLengthOfLayout(LayoutOfVariant(record.VariantCode));
}

// Only layout 5 maps AuditCounters, at the offset its kMapV5 entry gives.
std::optional<size_t> AuditCountersOffset(EepromLayout layout)
{
    if (layout == EepromLayout::V5)
        return 143;
    return std::nullopt;
}

// Checks against the given layout's table rather than the record's own variant, so a record can be
// tested against a layout before it is encoded there.
CodecResult CheckRecordFitsLayout(const EepromRecord& record, EepromLayout layout)
{
    if (layout == EepromLayout::None)
        return NoLayout("configuration layout", record.VariantCode);
    return Check(MapOf(layout), record);
}

int16_t DecodeEepromImageV5(EepromRecord& record, const EepromImage& image, int32_t PartialDecode)
{
    Decode(kMapV5, record, image, PartialDecode);
    return EepromLengthOfLayout(EepromLayout::V5);
}

CodecResult EncodeEepromImageV5(const EepromRecord& record, EepromImage& image)
{
    return Encode(kMapV5, record, image);
}

// Common defaults go first, then the layout's own. VariantCode is set last, to the given variant
// rather than to any default.
int16_t LoadEepromDefaultsV5(EepromRecord& record, uint8_t variant)
{
    ApplyDefaults(kCommonDefaults, record);
    ApplyDefaults(kDefaultsV5, record);
    record.VariantCode = variant;
    return EepromLengthOfLayout(EepromLayout::V5);
}

int16_t DecodeEepromImageV6(EepromRecord& record, const EepromImage& image, int32_t PartialDecode)
{
    Decode(kMapV6, record, image, PartialDecode);
    return 0;  // the length stays what the defaults or the last read made it
}

CodecResult EncodeEepromImageV6(const EepromRecord& record, EepromImage& image)
{
    return Encode(kMapV6, record, image);
}

int16_t LoadEepromDefaultsV6(EepromRecord& record, uint8_t variant)
{
    ApplyDefaults(kCommonDefaults, record);
    ApplyDefaults(kDefaultsV6, record);
    record.VariantCode = variant;
    return EepromLengthOfLayout(EepromLayout::V6);
}

// The table is chosen from the variant argument, not from record.VariantCode; a full decode then
// overwrites VariantCode from image byte 252.
CodecResult DecodeEepromImage(EepromRecord& record, const EepromImage& image, int32_t PartialDecode,
                              uint8_t variant)
{
    switch (LayoutOfVariant(variant)) {
    case EepromLayout::V5:
        return Done(DecodeEepromImageV5(record, image, PartialDecode));
    case EepromLayout::V6:
        return Done(DecodeEepromImageV6(record, image, PartialDecode));
    case EepromLayout::None:
        break;
    }
    return NoLayout("configuration layout", variant);
}

// Chooses the table by the record's own VariantCode, so changing that field changes which layout
// is written.
CodecResult EncodeEepromImage(const EepromRecord& record, EepromImage& image)
{
    switch (LayoutOfVariant(record.VariantCode)) {
    case EepromLayout::V5:
        return EncodeEepromImageV5(record, image);
    case EepromLayout::V6:
        return EncodeEepromImageV6(record, image);
    case EepromLayout::None:
        break;
    }
    return NoLayout("configuration layout", record.VariantCode);
}

// Goes through DefaultsLayoutOfVariant, so variant 0 gets layout 5 defaults even if its row names
// another layout or none.
CodecResult LoadEepromDefaults(EepromRecord& record, uint8_t variant)
{
    switch (DefaultsLayoutOfVariant(variant)) {
    case EepromLayout::V5:
        return Done(LoadEepromDefaultsV5(record, variant));
    case EepromLayout::V6:
        return Done(LoadEepromDefaultsV6(record, variant));
    case EepromLayout::None:
        break;
    }
    return NoLayout("default configuration", variant);
}

}  // namespace kovrin
