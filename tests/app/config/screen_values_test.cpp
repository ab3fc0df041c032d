/*
 * Checks how a configuration record is turned into the texts, ticks and list selections of the
 * settings screen, and back again, for the variants that have a layout. RichRecord builds a record
 * with a value in every shown field. Shown applies the variant's hidden controls before filling
 * the screen from the record. ReadBack converts the screen back against the old record and fails
 * the test if no record comes out. The tests cover round trips, how odd stored values are shown,
 * which bits and hidden fields keep the old record's values, rounding and refusal of typed
 * numbers, serial number parsing, channel bit placement, status line texts, encryption code
 * masking and the interface list's MDB entry.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/config/eeprom_map.h"
#include "app/config/screen_values.h"
#include "tests/app/config/variant_scope.h"

namespace kovrin {
namespace {

using test::DefaultsFor;

// A record with something in every field the screen shows, and a serial
// number whose digits 3 to 10 give the ccTalk serial.
EepromRecord RichRecord(uint8_t variant)
{
    // Starts from the variant's defaults so that fields not set here still hold values the
    // read-back can reproduce.
    EepromRecord r = DefaultsFor(variant);
    r.InterfaceType = 7;
    r.SecurityMask = {0x81, 0x00, 0x41};
    r.ChannelEnableMask = {0xC0, 0x0F, 0xF1};
    r.PulsesPerUnit = 4;
    r.IsoCode = {0x09, 0x78};
    r.ScalingFactor = 65535;
    r.DecimalPlaces = 3;
    r.OptionFlags = 0x80 | 0x10 | 0x08;
    r.SignalFlags = 0x01 | 0x20 | 0x10 | 0x40 | 0x80;
    // Each of the 24 channels gets its own values: channel 23 gets pulse 230 and vend 232, and
    // channel 0 gets vend 255, which ShowsTheRecordAsTexts checks.
    for (size_t i = 0; i < 24; ++i) {
        r.ChannelPulseAssignment[i] = int32_t(i * 10);
        r.ChannelVendAssignment[i] = uint8_t(255 - i);
    }
    // The MDB values run 0, 3, ... up to 45 over the 16 entries.
    for (size_t i = 0; i < 16; ++i)
        r.MdbChannelValue[i] = uint8_t(i * 3);
    // The pulse times sit at both ends of the byte range, 1 and 255, so both limits pass through
    // the screen.
    r.PulseOnTime = 1;
    r.PulseOffTime = 255;
    r.EscrowTime = 17;
    r.CcTalkAddress = 2;
    r.CcTalkEncryptionCode = {0x21, 0x43, 0x65};  // "563412"
    // Among the variants tested, the note type tick is written back only for variant 5 (see
    // NoteTypeFlagOnlyForVariantFive), so the other variants keep 0 here to round-trip.
    r.CcTalkFlag = variant == 5 ? 1 : 0;
    // Characters 3 to 10 of "AB12345678C" are "12345678", whose 24-bit value 0xBC614E is stored
    // low byte first in CcTalkSerialNumber.
    const std::string serial = "AB12345678C";
    std::copy(serial.begin(), serial.end(), r.SerialNumber.begin());
    r.CcTalkSerialNumber = {0x4E, 0x61, 0xBC};  // 12345678
    return r;
}

// The hidden flags are set before RecordToScreen, so the screen is filled as the variant's layout
// shows it.
ConfigScreenValues Shown(const EepromRecord& r, int variant)
{
    ConfigScreenValues s;
    ApplyVariantVisibility(s.hidden, variant);
    RecordToScreen(r, s);
    // The serial label is filled here from the record's SerialNumber bytes, character for
    // character.
    s.lblCSerial = std::string(r.SerialNumber.begin(), r.SerialNumber.end());
    return s;
}

// `serial` is passed on to ScreenToRecord and is empty by default.
EepromRecord ReadBack(ConfigScreenValues& s, const EepromRecord& old, int variant, std::string serial = {})
{
    ScreenReadResult got = ScreenToRecord(s, old, variant, serial);
    // A refused read-back fails the test with its error text and yields a default record, so the
    // comparison that follows fails too instead of reading an empty optional.
    EXPECT_TRUE(got.record) << got.error;
    return got.record.value_or(EepromRecord{});
}

TEST(ScreenValues, ShownAndReadBackUnchangedForBothLayouts)
{
    // Variants 0, 5, 9, 6 and 7 all have a layout (see VariantsWithoutALayoutSaySo). Each is
    // checked with the rich record and with its own defaults.
    for (uint8_t variant : {0, 5, 9, 6, 7}) {
        const EepromRecord r = RichRecord(variant);
        ConfigScreenValues s = Shown(r, variant);
        EXPECT_TRUE(ReadBack(s, r, variant) == r) << "variant " << int(variant);
        // The application defaults too, with the serial fields from the text.
        const EepromRecord d = DefaultsFor(variant);
        ConfigScreenValues ds = Shown(d, variant);
        EepromRecord expected = d;
        expected.CcTalkSerialNumber = {0, 0, 0};  // from the serial text "00000000000"
        EXPECT_TRUE(ReadBack(ds, d, variant) == expected) << "defaults of variant " << int(variant);
    }
}

TEST(ScreenValues, ShowsTheRecordAsTexts)
{
    const EepromRecord r = RichRecord(7);
    const ConfigScreenValues s = Shown(r, 7);
    EXPECT_EQ(s.lstInterface.DisplayedText(), "ccTalk");
    EXPECT_EQ(s.lstPulse.DisplayedText(), "Four pulses");
    EXPECT_EQ(s.lstEnable.DisplayedText(), "Active High Enabled");
    EXPECT_EQ(s.lstVent.DisplayedText(), "Active High");
    EXPECT_EQ(s.lstAlarmSignal.DisplayedText(), "Active High");
    EXPECT_EQ(s.lstPullbackdetection.DisplayedText(), "LOW Security");
    // The ISO code is shown nibble by nibble in decimal: 0x09, 0x78 gives "0978".
    EXPECT_EQ(s.txtMDBISO, "0978");
    EXPECT_EQ(s.txtCCEncry, "563412");
    EXPECT_EQ(s.txtScaling, "65535");
    EXPECT_EQ(s.TextPulse[23], "230");
    EXPECT_EQ(s.txtVend[0], "255");
    EXPECT_EQ(s.TextMDB[15], "45");
    EXPECT_TRUE(s.chkADU && s.chkCCTalk && s.chkBill_Hold && s.chkExit);
    // Channel 0 is bit 0x01 of the third mask byte, channel 23 bit 0x80 of the first.
    EXPECT_TRUE(s.SecurityHigh[0] && s.SecurityHigh[6] && s.SecurityHigh[23] && s.SecurityHigh[16]);
    EXPECT_FALSE(s.SecurityHigh[1] || s.SecurityHigh[8] || s.SecurityHigh[22]);
    // The enable mask uses the same placement. 0xF1 in the third byte sets channel 0 but not 1,
    // 0x0F in the middle byte sets 8 to 11 but not 12, and 0xC0 in the first byte sets 22 and 23.
    EXPECT_TRUE(s.chkEnDis[0] && !s.chkEnDis[1] && s.chkEnDis[8] && !s.chkEnDis[12] && s.chkEnDis[22]);

    // Variant 5's defaults show the code "507913", which EncryptionCodeMasking expects to stay
    // unmasked.
    const ConfigScreenValues d = Shown(DefaultsFor(5), 5);
    EXPECT_EQ(d.txtCCEncry, "507913");
    EXPECT_EQ(d.txtMDBISO, "0001");
    EXPECT_EQ(d.lstEnable.DisplayedText(), "Always Enabled");
    EXPECT_EQ(d.lstPullbackdetection.DisplayedText(), "MED Security");
}

TEST(ScreenValues, ShowsOddRecordValuesAsTheirNearestEntry)
{
    EepromRecord r = DefaultsFor(7);
    // None of these values has a list entry of its own. Interface 12 falls back to "Pulse", 3
    // pulses get an extra fifth entry, and 0x02 with 0x40 is shown as "Always Enabled".
    r.InterfaceType = 12;
    r.PulsesPerUnit = 3;
    r.OptionFlags = 0x02;
    r.SignalFlags = 0x40;
    r.IsoCode = {0x1A, 0x23};
    const ConfigScreenValues s = Shown(r, 7);
    EXPECT_EQ(s.lstInterface.DisplayedText(), "Pulse");
    EXPECT_EQ(s.lstPulse.DisplayedText(), "3 (as the unit holds it)") << "offered after the four entries";
    EXPECT_EQ(s.lstPulse.Count(), 5);
    EXPECT_EQ(s.lstEnable.DisplayedText(), "Always Enabled");
    // The nibbles 1, 0xA, 2 and 3, each written in decimal, make the five-character "11023", which
    // is not four digits.
    EXPECT_EQ(s.txtMDBISO, "11023");
}

// What the owner did not change goes back as the record held it, also where the screen has no entry
// of its own for it; a control the user changes writes what it shows.
TEST(ScreenValues, AnUneditedReadBackKeepsWhatNoEntryNames)
{
    EepromRecord r = RichRecord(7);
    r.PulsesPerUnit = 3;
    r.OptionFlags |= 0x02;
    r.SignalFlags |= 0x40;
    // Each case edits the shown screen and names the pulse count, the 0x02 option bit and the 0x40
    // signal bit expected back.
    struct Case {
        const char* edit;
        std::function<void(ConfigScreenValues&)> apply;
        uint8_t pulses, alwaysEnabled, activeHigh;
    } cases[] = {
        {"none", [](ConfigScreenValues&) {}, 3, 0x02, 0x40},
        {"another pulse count picked", [](ConfigScreenValues& s) { s.lstPulse.selected = 1; }, 2, 0x02, 0x40},
        {"active high picked", [](ConfigScreenValues& s) { s.lstEnable.selected = 2; }, 3, 0, 0x40},
        {"active low picked", [](ConfigScreenValues& s) { s.lstEnable.selected = 1; }, 3, 0, 0},
        {"always enabled picked again", [](ConfigScreenValues& s) { s.lstEnable.selected = 0; }, 3, 0x02, 0x40},
    };
    for (const Case& c : cases) {
        ConfigScreenValues s = Shown(r, 7);
        c.apply(s);
        const EepromRecord got = ReadBack(s, r, 7);
        EXPECT_EQ(got.PulsesPerUnit, c.pulses) << c.edit;
        EXPECT_EQ(got.OptionFlags & 0x02, c.alwaysEnabled) << c.edit;
        EXPECT_EQ(got.SignalFlags & 0x40, c.activeHigh) << c.edit;
        // Bits other than the two the enable list governs must come back unchanged in every case.
        EXPECT_EQ(got.OptionFlags & ~0x02, r.OptionFlags & ~0x02) << c.edit;
        EXPECT_EQ(got.SignalFlags & ~0x40, r.SignalFlags & ~0x40) << c.edit;
    }
}

TEST(ScreenValues, ReadBackKeepsTheOptionBitsNoControlShows)
{
    EepromRecord r = RichRecord(7);
    r.OptionFlags = 0x01 | 0x04 | 0x20 | 0x40 | 0x02;
    r.SignalFlags = 0x04 | 0x08 | 0x40;
    ConfigScreenValues s = Shown(r, 7);
    // Ticking chkExit adds 0x80 to the option flags, and picking the second vent entry adds 0x10
    // to the signal flags; the set bits that no control shows stay as they are.
    s.chkExit = true;
    s.lstVent.selected = 1;
    const EepromRecord got = ReadBack(s, r, 7);
    EXPECT_EQ(got.OptionFlags, 0x01 | 0x04 | 0x20 | 0x40 | 0x02 | 0x80);
    // "Always Enabled", shown for 0x02 with 0x40, is left as it was: 0x40 stays; pull-back "OFF" from bits 0-1 clear.
    EXPECT_EQ(got.SignalFlags, 0x04 | 0x08 | 0x10 | 0x40);
}

TEST(ScreenValues, LayoutSixDefaultsKeepTheirFactoryBitsWhileTheControlsSetTheirs)
{
    EepromRecord r{};
    ASSERT_TRUE(LoadEepromDefaults(r, 7));
    ASSERT_EQ(r.OptionFlags, 0x03);  // bit 0x01 has no control
    // The expected option flags: 0x80 for the cashbox tick; active low clears 0x02 and leaves
    // 0x01; the two ticks add 0x08 and 0x10 to give 0x1B.
    struct Case {
        const char* edit;
        std::function<void(ConfigScreenValues&)> apply;
        uint8_t option;
    } cases[] = {
        {"none", [](ConfigScreenValues&) {}, 0x03},
        {"cashbox full ticked", [](ConfigScreenValues& s) { s.chkExit = true; }, 0x83},
        {"active low", [](ConfigScreenValues& s) { s.lstEnable.selected = 1; }, 0x01},
        {"ccTalk encryption and ADU", [](ConfigScreenValues& s) { s.chkCCTalk = s.chkADU = true; }, 0x1B},
    };
    for (const Case& c : cases) {
        ConfigScreenValues s = Shown(r, 7);
        c.apply(s);
        const EepromRecord got = ReadBack(s, r, 7);
        EXPECT_EQ(got.OptionFlags, c.option) << c.edit;
        // None of these edits touches the signal flags.
        EXPECT_EQ(got.SignalFlags, r.SignalFlags) << c.edit;
    }
}

TEST(ScreenValues, FractionsAreStoredAsTheirNearestWholeNumber)
{
    const EepromRecord r = RichRecord(7);
    const struct {
        std::string text;
        int32_t scaling;
    } cases[] = {{"100.0", 100}, {"1.5", 2}, {"2.5", 2}, {"2.51", 3}, {"1e2", 100}, {" 7 ", 7}};
    for (const auto& c : cases) {
        ConfigScreenValues s = Shown(r, 7);
        s.txtScaling = c.text;
        // Vend values go through the same conversion as the scaling factor.
        s.txtVend[4] = c.text;
        const EepromRecord got = ReadBack(s, r, 7);
        EXPECT_EQ(got.ScalingFactor, c.scaling) << c.text;
        EXPECT_EQ(got.ChannelVendAssignment[4], c.scaling) << c.text;
    }
}

TEST(ScreenValues, ReadBackExceptions)
{
    EepromRecord r = RichRecord(7);
    // Interface 12 has no entry and is shown as "Pulse", so the read-back stores 0 rather than 12.
    r.InterfaceType = 12;
    r.PulsesPerUnit = 3;
    ConfigScreenValues s = Shown(r, 7);
    // An empty vend text is read as 0, and the screen text itself is set to "0".
    s.txtVend[5] = "";
    // With no selection, the pull-back list falls back to "MED Security", stored as 2 in signal
    // bits 0 to 1, and the enable list falls back to "Please Select", stored as active low.
    s.lstPullbackdetection.selected = -1;
    s.lstEnable.selected = -1;
    const EepromRecord got = ReadBack(s, r, 7);
    EXPECT_EQ(got.InterfaceType, 0);
    EXPECT_EQ(got.PulsesPerUnit, 3) << "offered as the unit holds it";
    EXPECT_EQ(s.txtVend[5], "0");
    EXPECT_EQ(got.ChannelVendAssignment[5], 0);
    EXPECT_EQ(s.lstPullbackdetection.DisplayedText(), "MED Security");
    EXPECT_EQ(got.SignalFlags & 0x03, 2);
    EXPECT_EQ(got.OptionFlags & 0x02, 0);  // "Please Select": active low
    EXPECT_EQ(got.SignalFlags & 0x40, 0);
}

TEST(ScreenValues, NoteTypeFlagOnlyForVariantFive)
{
    for (int variant : {5, 7}) {
        EepromRecord r = RichRecord(uint8_t(variant));
        // 9 is a value no tick produces, so it shows whether the tick was written or the record's
        // byte was kept.
        r.CcTalkFlag = 9;
        ConfigScreenValues s = Shown(r, variant);
        s.chkNoteType = false;
        const EepromRecord got = ReadBack(s, r, variant);
        EXPECT_EQ(got.CcTalkFlag, variant == 5 ? 0 : 9) << variant;
        // The tick is shown for variant 5 and hidden for variant 7.
        EXPECT_EQ(s.hidden.chkNoteType, variant != 5);
    }
}

TEST(ScreenValues, HiddenControlsKeepTheRecordsValues)
{
    EepromRecord r = RichRecord(5);
    r.IsoCode = {0x1A, 0x23};  // not four digits on the screen
    ConfigScreenValues s = Shown(r, 5);
    // The edits go to controls hidden in this case, some by variant 5's layout and three set
    // hidden here. Even the unreadable "junk" and "x" are not refused, and each field keeps the
    // old record's value.
    s.TextMDB[3] = "junk";
    s.SecurityHigh.fill(false);
    s.chkADU = false;
    s.hidden.frmEscrowTime = s.hidden.chkBill_Hold = s.hidden.chkCCTalk = true;
    s.txtEscrowTime = "x";
    s.chkBill_Hold = s.chkCCTalk = false;
    const EepromRecord got = ReadBack(s, r, 5);
    EXPECT_EQ(got.IsoCode, r.IsoCode);
    EXPECT_EQ(got.MdbChannelValue, r.MdbChannelValue);
    EXPECT_EQ(got.SecurityMask, r.SecurityMask);
    EXPECT_EQ(got.EscrowTime, r.EscrowTime);
    EXPECT_EQ(got.OptionFlags, r.OptionFlags);
    EXPECT_EQ(got.SignalFlags, r.SignalFlags);
}

TEST(ScreenValues, SerialNumberFields)
{
    const EepromRecord r = RichRecord(7);
    const struct {
        std::string serial;
        std::array<uint8_t, 3> ccTalk;
        std::string stored;  // SerialNumber bytes after the read-back
    } cases[] = {
        {"0012345678 ", {0x4E, 0x61, 0xBC}, "0012345678 "},
        {"XY16777215Z", {0xFF, 0xFF, 0xFF}, "XY16777215Z"},
        {"XY16777216Z", {0x00, 0x00, 0x00}, "XY16777216Z"},  // beyond 24 bits: the low 24
        {"XY99999999Z", {0xFF, 0xE0, 0xF5}, "XY99999999Z"},  // 99999999 = 0x5F5E0FF
        {"123456789", r.CcTalkSerialNumber, "123456789" + std::string("8C")},  // short: old bytes stay
    };
    // The ccTalk serial is characters 3 to 10 read as a decimal number, kept to its low 24 bits
    // and stored low byte first: 99999999 is 0x5F5E0FF, so 0xF5E0FF gives FF E0 F5. A serial
    // shorter than eleven characters overwrites only its own bytes and leaves the ccTalk serial as
    // it was.
    for (const auto& c : cases) {
        ConfigScreenValues s = Shown(r, 7);
        s.lblCSerial = c.serial;
        // The serial text goes both into the label and into ScreenToRecord's serial argument.
        const EepromRecord got = ReadBack(s, r, 7, c.serial);
        EXPECT_EQ(got.CcTalkSerialNumber, c.ccTalk) << c.serial;
        EXPECT_EQ(std::string(got.SerialNumber.begin(), got.SerialNumber.end()), c.stored) << c.serial;
    }
}

TEST(ScreenValues, ReadBackRefusesValuesThatDoNotConvertAndStoresNothing)
{
    const EepromRecord r = RichRecord(7);
    // Each edit alone must make ScreenToRecord return no record and a non-empty error. "0.4" would
    // round to 0, 256 and 300 do not fit one byte, and "2.56e2" is 256.
    const std::function<void(ConfigScreenValues&)> edits[] = {
        [](ConfigScreenValues& s) { s.txtScaling = "x"; },
        [](ConfigScreenValues& s) { s.txtScaling = "0.4"; },  // would store 0
        [](ConfigScreenValues& s) { s.TextPulse[3] = "256"; },  // one byte in layout 6/7
        [](ConfigScreenValues& s) { s.txtVend[0] = "300"; },
        [](ConfigScreenValues& s) { s.txtCCEncry = "12345"; },
        [](ConfigScreenValues& s) { s.txtMDBISO = "12"; },
        [](ConfigScreenValues& s) { s.txtEscrowTime = "2.56e2"; },
        [](ConfigScreenValues& s) { s.lblCSerial = "XY1234A678Z"; },  // no ccTalk serial number in it
    };
    for (const auto& edit : edits) {
        ConfigScreenValues s = Shown(r, 7);
        edit(s);
        std::string serial;
        const ScreenReadResult got = ScreenToRecord(s, r, 7, serial);
        EXPECT_FALSE(got.record);
        EXPECT_FALSE(got.error.empty());
    }
}

TEST(ScreenValues, ChannelBitPlacement)
{
    // Channel n lies in byte 2 - n / 8 at bit 1 << (n % 8): channel 9 is bit 0x02 of the middle
    // byte, and channel 23 is bit 0x80 of the first.
    std::array<uint8_t, 3> mask{};
    SetChannelBit(mask, 0, true);
    EXPECT_EQ(mask, (std::array<uint8_t, 3>{0, 0, 0x01}));
    SetChannelBit(mask, 23, true);
    SetChannelBit(mask, 9, true);
    EXPECT_EQ(mask, (std::array<uint8_t, 3>{0x80, 0x02, 0x01}));
    // Clearing one channel's bit leaves the other channels' bits set.
    SetChannelBit(mask, 0, false);
    EXPECT_FALSE(ChannelBit(mask, 0));
    EXPECT_TRUE(ChannelBit(mask, 23));
}

TEST(ScreenValues, StatusLineTexts)
{
    // Source 1 shows just the file name after the last backslash or slash. Sources outside 0 to 4
    // get the plain warning text, and all warning lines share one colour value.
    const struct {
        int32_t source;
        std::string path;
        int32_t colour;
        std::string text;
    } cases[] = {
        {0, "", 0x0000FF, "Warning!  Application default configuration settings loaded."},
        {1, "C:\\configs\\Shop.tyx", 0x00FFFF, "Configuration settings loaded from file Shop.tyx."},
        {1, "/home/u/Tekra.tyx", 0x00FFFF, "Configuration settings loaded from file Tekra.tyx."},
        {1, "Plain.tyx", 0x00FFFF, "Configuration settings loaded from file Plain.tyx."},
        {2, "", 0x00FFFF, "Factory default configuration settings from note acceptor loaded."},
        {3, "", 0x00FF00, "Current attached note acceptor configuration settings loaded."},
        {4, "", 0x0000FF,
         "Warning!  No configuration of the attached note acceptor loaded: the one shown was of another model."},
        {5, "", 0x0000FF, "Warning!  No configuration loaded."},
        {-1, "", 0x0000FF, "Warning!  No configuration loaded."},
    };
    for (const auto& c : cases) {
        const StatusLine line = StatusLineFor(c.source, c.path);
        EXPECT_EQ(line.colour, c.colour) << c.source;
        EXPECT_EQ(line.text, c.text) << c.source;
    }
}

TEST(ScreenValues, EncryptionCodeMasking)
{
    // In these cases six-character texts are masked, letters as well as digits, except the default
    // code "507913". Shorter, longer and empty texts are not masked.
    const struct {
        const char* text;
        bool masked;
    } cases[] = {{"12345", false}, {"123456", true}, {"507913", false}, {"1234567", false}, {"", false},
                 {"abcdef", true}};
    for (const auto& c : cases)
        EXPECT_EQ(EncryptionCodeMasked(c.text), c.masked) << c.text;
}

TEST(ScreenValues, MdbEntryGoesOnceForTheSarnelVariantOnly)
{
    // The interface list starts with ten entries. For variant 5 the MDB entry at index 4 is
    // removed, so the entry with code 5 moves up into its place.
    OptionListValue list = OptionListValue::Of(InterfaceOptions());
    // Index 7 shows "ccTalk". After the removal the selection moves down with its entry instead of
    // keeping its index.
    list.selected = 7;
    EXPECT_FALSE(MatchMdbEntryToVariant(list, 7));
    EXPECT_FALSE(MatchMdbEntryToVariant(list, 0));
    EXPECT_EQ(list.entries.size(), 10u);
    EXPECT_TRUE(MatchMdbEntryToVariant(list, 5));
    EXPECT_EQ(list.entries.size(), 9u);
    EXPECT_EQ(list.entries[4].code, 5);
    EXPECT_EQ(list.DisplayedText(), "ccTalk");  // the selection stays on its entry
    // A second call for the same variant changes nothing and returns false.
    EXPECT_FALSE(MatchMdbEntryToVariant(list, 5));
    EXPECT_EQ(list.entries.size(), 9u);
    // A record for the MDB interface now shows "Pulse".
    list.SelectCodeOrFirst(4);
    EXPECT_EQ(list.DisplayedText(), "Pulse");
}

TEST(ScreenValues, MdbEntryComesBackInItsPlaceForAnyOtherVariant)
{
    struct Case {
        int variant;
        int selectedBefore;        // in the list without the entry
        const char* shownAfter;    // what the same selection shows with it back
    } cases[] = {{7, 6, "ccTalk"}, {6, 3, "RS232 / USB"}, {9, -1, "Please Select"}, {0, 4, "Parallel, Binary"}};
    for (const Case& c : cases) {
        OptionListValue list = OptionListValue::Of(InterfaceOptions());
        ASSERT_TRUE(MatchMdbEntryToVariant(list, 5));
        list.selected = c.selectedBefore;
        EXPECT_TRUE(MatchMdbEntryToVariant(list, c.variant)) << c.variant;
        EXPECT_EQ(list.entries.size(), InterfaceOptions().size()) << c.variant;
        for (size_t i = 0; i < list.entries.size(); ++i) {
            EXPECT_STREQ(list.entries[i].text, InterfaceOptions()[i].text) << c.variant;
            EXPECT_EQ(list.entries[i].code, InterfaceOptions()[i].code) << c.variant;
        }
        EXPECT_EQ(list.DisplayedText(), c.shownAfter) << c.variant;
        EXPECT_FALSE(MatchMdbEntryToVariant(list, c.variant)) << "once back, it stays once";
        list.SelectCodeOrFirst(4);
        // With the entry back, code 4 selects "MDB (NAMA)" instead of falling back to "Pulse".
        EXPECT_EQ(list.DisplayedText(), "MDB (NAMA)") << c.variant;
    }
}

TEST(ScreenValues, VariantsWithoutALayoutSaySo)
{
    // Variants without a layout get a non-empty message; those with one (0, 5, 6, 7 and 9) get an
    // empty text.
    for (int v : {1, 2, 3, 4, 8, 10})
        EXPECT_NE(NoLayoutText(v), "") << v;
    for (int v : {0, 5, 6, 7, 9})
        EXPECT_EQ(NoLayoutText(v), "") << v;
}

}  // namespace
}  // namespace kovrin
