/*
 * Converts between an EepromRecord and the plain values the configuration screen shows.
 * RecordToScreen turns bytes, bit flags and BCD codes into texts, checkbox states and list
 * selections. ScreenToRecord reads those values back over a copy of the old record, checking each
 * field, and returns either the whole new record or the first error. HiddenControls decides which
 * fields and flag bits are read back; OptionFlagsOnScreen and SignalFlagsOnScreen give the masks
 * that merge screen bits with the old record's. The rest are helpers for the status line, the MDB
 * interface entry, the layout message and the UTF-8 length of a text.
 */
#include "app/config/screen_values.h"

#include <cmath>

#include "app/config/colours.h"
#include "app/config/eeprom_map.h"
#include "app/config/field_checks.h"
#include "app/core/acceptor_variants.h"
#include "app/core/hex_digits.h"
#include "app/settings/settings.h"

namespace kovrin {

namespace {

// The first four masks are bits of OptionFlags and the rest of SignalFlags; PullbackBits is a
// two-bit field holding a list code from 0 to 3.
constexpr uint8_t CashboxFullBit = 0x80;  // OptionFlags
constexpr uint8_t AlwaysEnabledBit = 0x02;
constexpr uint8_t CcTalkEncryptionBit = 0x10;
constexpr uint8_t AduBit = 0x08;
constexpr uint8_t PullbackBits = 0x03;  // SignalFlags
constexpr uint8_t VendBit = 0x10;
constexpr uint8_t AlarmBit = 0x20;
constexpr uint8_t ActiveHighBit = 0x40;
constexpr uint8_t BillHoldBit = 0x80;

// Prints the nibble in decimal, so a non-BCD nibble from 10 to 15 gives two characters instead of
// one.
std::string NibbleText(uint8_t nibble) { return std::to_string(nibble); }

// The lstEnable entry that shows the record's two enable bits; both set show as "Always Enabled".
int EnableEntryOf(const EepromRecord& r)
{
    // If only ActiveHighBit is set, entry 2 is chosen; if neither bit is set, entry 1.
    return (r.OptionFlags & AlwaysEnabledBit) ? 0 : (r.SignalFlags & ActiveHighBit) ? 2 : 1;
}

// The number of `text`, rounded to a whole one (halves to the even number),
// when that fits [lo, hi]; else an error naming the field.
template <typename T>
bool Convert(const std::string& text, int64_t lo, int64_t hi, T& out, const char* field, std::string& error)
{
    // A text that is not a number fails the same way as one out of range. For example, "255.6"
    // with hi 255 rounds to 256 and is refused, while "0.4" as a scaling factor rounds to 0, below
    // lo 1.
    const std::optional<double> v = NumericValue(text);
    const double whole = v ? std::nearbyint(*v) : 0;
    if (!v || whole < double(lo) || whole > double(hi)) {
        error = std::string("The configuration was not stored: the ") + field + " value \"" + text +
                "\" is not valid.";
        return false;
    }
    out = static_cast<T>(whole);
    return true;
}

// Accepts ASCII digits only and checks the length first; with a count of 0 the empty text passes,
// so callers that need at least one digit must test for emptiness themselves.
bool IsDigits(const std::string& text, size_t count)
{
    if (text.size() != count)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

// Channel must be 0 to 23. Channel 0 is bit 0 of byte 2, channel 10 is bit 2 of byte 1, and
// channel 23 is bit 7 of byte 0.
bool ChannelBit(const std::array<uint8_t, 3>& mask, int channel)
{
    return (mask[size_t(2 - channel / 8)] >> (channel % 8)) & 1;
}

void SetChannelBit(std::array<uint8_t, 3>& mask, int channel, bool set)
{
    const auto bit = static_cast<uint8_t>(1u << (channel % 8));
    uint8_t& byte = mask[size_t(2 - channel / 8)];
    byte = set ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
}

uint8_t OptionFlagsOnScreen(const HiddenControls& hidden)
{
    // The cashbox-full and always-enabled bits are always on screen; the ccTalk encryption and ADU
    // bits count only while their checkboxes are shown.
    uint8_t bits = CashboxFullBit | AlwaysEnabledBit;
    if (!hidden.chkCCTalk)
        bits |= CcTalkEncryptionBit;
    if (!hidden.chkADU)
        bits |= AduBit;
    return bits;
}

uint8_t SignalFlagsOnScreen(const HiddenControls& hidden)
{
    // Every SignalFlags bit is on screen except bill hold, which counts only while chkBill_Hold is
    // shown.
    uint8_t bits = PullbackBits | AlarmBit | VendBit | ActiveHighBit;
    if (!hidden.chkBill_Hold)
        bits |= BillHoldBit;
    return bits;
}

void ApplyVariantVisibility(HiddenControls& hidden, int variant)
{
    // chkNoteType is the opposite of the others: it is shown only for a variant without MDB.
    const bool sarnel = VariantRow(variant).NoMdb;
    hidden.chkADU = sarnel;
    hidden.txtMDBISO = sarnel;
    hidden.frmMDB = sarnel;
    hidden.Frame8 = sarnel;
    hidden.chkNoteType = !sarnel;
}

void RecordToScreen(const EepromRecord& r, ConfigScreenValues& s)
{
    s.lstInterface.SelectCodeOrFirst(r.InterfaceType);
    for (int i = 0; i < 24; ++i) {
        s.SecurityHigh[size_t(i)] = ChannelBit(r.SecurityMask, i);
        s.chkEnDis[size_t(i)] = ChannelBit(r.ChannelEnableMask, i);
    }
    s.lstPulse.SelectCodeOrHeld(r.PulsesPerUnit);
    // Each BCD byte becomes two decimal digits, high nibble first: IsoCode {0x09, 0x78} shows as
    // "0978".
    s.txtMDBISO = NibbleText(r.IsoCode[0] >> 4) + NibbleText(r.IsoCode[0] & 0x0F) + NibbleText(r.IsoCode[1] >> 4) +
                  NibbleText(r.IsoCode[1] & 0x0F);
    s.txtScaling = std::to_string(r.ScalingFactor);
    s.txtDecimal = std::to_string(r.DecimalPlaces);
    s.chkADU = r.OptionFlags & AduBit;
    s.chkCCTalk = r.OptionFlags & CcTalkEncryptionBit;
    s.chkBill_Hold = r.SignalFlags & BillHoldBit;
    s.lstEnable.selected = EnableEntryOf(r);
    s.lstVent.SelectCodeOrFirst(r.SignalFlags & VendBit);
    s.lstAlarmSignal.SelectCodeOrFirst(r.SignalFlags & AlarmBit);
    s.chkExit = r.OptionFlags & CashboxFullBit;
    s.chkNoteType = r.CcTalkFlag != 0;
    s.lstPullbackdetection.SelectCodeOrFirst(r.SignalFlags & PullbackBits);
    s.txtPulseON = std::to_string(r.PulseOnTime);
    s.txtPulseOFF = std::to_string(r.PulseOffTime);
    s.txtEscrowTime = std::to_string(r.EscrowTime);
    s.txtCCAddress = std::to_string(r.CcTalkAddress);
    const auto& e = r.CcTalkEncryptionCode;
    // The bytes are taken in reverse order with the low nibble first: {0x12, 0x34, 0x56} shows as
    // "654321". The rebuild in ScreenToRecord undoes exactly this order.
    s.txtCCEncry = NibbleText(e[2] & 0x0F) + NibbleText(e[2] >> 4) + NibbleText(e[1] & 0x0F) + NibbleText(e[1] >> 4) +
                   NibbleText(e[0] & 0x0F) + NibbleText(e[0] >> 4);
    for (size_t i = 0; i < 24; ++i) {
        s.TextPulse[i] = std::to_string(r.ChannelPulseAssignment[i]);
        s.txtVend[i] = std::to_string(r.ChannelVendAssignment[i]);
    }
    for (size_t i = 0; i < 16; ++i)
        s.TextMDB[i] = std::to_string(r.MdbChannelValue[i]);
}

ScreenReadResult ScreenToRecord(ConfigScreenValues& s, const EepromRecord& old, int variant, std::string& serialText)
{
    // Every early return drops this copy, so a failed read never changes the caller's record.
    EepromRecord r = old;  // stored only when every field converted
    std::string error;
    const HiddenControls& h = s.hidden;

    s.lstInterface.SelectFirstIfNone();
    r.InterfaceType = static_cast<uint8_t>(s.lstInterface.SelectedCode());

    // With the security buttons hidden, the old SecurityMask stays as it was; each bit is set on
    // its own, so the order of the loop does not matter.
    if (!h.Frame8) {
        r.SecurityMask = {};
        for (int i = 23; i >= 0; --i)
            SetChannelBit(r.SecurityMask, i, s.SecurityHigh[size_t(i)]);
    }
    // The enable mask is always rebuilt in full from all 24 checkboxes.
    r.ChannelEnableMask = {};
    for (int i = 23; i >= 0; --i)
        SetChannelBit(r.ChannelEnableMask, i, s.chkEnDis[size_t(i)]);

    s.lstPulse.SelectFirstIfNone();
    r.PulsesPerUnit = static_cast<uint8_t>(s.lstPulse.SelectedCode());

    if (!h.txtMDBISO) {
        if (!IsDigits(s.txtMDBISO, 4))
            return {std::nullopt, "The configuration was not stored: the IDD/ISO code \"" + s.txtMDBISO +
                                      "\" is not four digits."};
        // "0978" splits into "09" and "78", and each half becomes one BCD byte.
        std::string first = s.txtMDBISO.substr(0, 2), last = s.txtMDBISO.substr(2, 2);
        r.IsoCode[0] = static_cast<uint8_t>(DecToBcd(first));
        r.IsoCode[1] = static_cast<uint8_t>(DecToBcd(last));
    }

    // A fraction below a half would store the scaling factor 0 that the checks refuse.
    if (!Convert(s.txtScaling, 1, 65535, r.ScalingFactor, "Scaling Factor", error) ||
        !Convert(s.txtDecimal, 0, 255, r.DecimalPlaces, "Decimal Place", error))
        return {std::nullopt, error};

    // This works on the displayed text, not on codes. Example: an old record with both enable bits
    // set is shown as "Always Enabled". Leaving that entry keeps both bits, ActiveHighBit
    // included, while picking "Active High Enabled" gives alwaysEnabled 0 and activeHigh 0x40.
    const std::string enable = s.lstEnable.DisplayedText();
    uint8_t alwaysEnabled = enable == "Always Enabled" ? AlwaysEnabledBit : 0;
    uint8_t activeHigh = enable == "Active High Enabled" ? ActiveHighBit : 0;
    if (enable == EnableOptions()[size_t(EnableEntryOf(old))].text) {
        // The entry the record was shown with: both bits stay as the unit holds them.
        alwaysEnabled = old.OptionFlags & AlwaysEnabledBit;
        activeHigh = old.SignalFlags & ActiveHighBit;
    }
    const uint8_t vend = s.lstVent.DisplayedText() == "Active High" ? VendBit : 0;
    const uint8_t alarm = s.lstAlarmSignal.DisplayedText() == "Active High" ? AlarmBit : 0;

    // This uses the `variant` argument rather than the record's own code. `h` refers to s.hidden,
    // so the later masks see this updated chkNoteType. CcTalkFlag is written only for a variant
    // without MDB.
    const bool noMdb = VariantRow(variant).NoMdb;
    s.hidden.chkNoteType = !noMdb;
    if (noMdb)
        r.CcTalkFlag = s.chkNoteType ? 1 : 0;

    const uint8_t optionOnScreen = OptionFlagsOnScreen(h);
    const uint8_t optionBits = (s.chkExit ? CashboxFullBit : 0) | alwaysEnabled |
                               (s.chkCCTalk ? CcTalkEncryptionBit : 0) | (s.chkADU ? AduBit : 0);
    // A bit no shown control stands for keeps the record's value: the unit's own
    // settings (a factory bit, a hidden control's) survive a write without an edit.
    r.OptionFlags = static_cast<uint8_t>((old.OptionFlags & ~optionOnScreen) | (optionBits & optionOnScreen));

    s.lstPullbackdetection.SelectFirstIfNone();
    const uint8_t signalOnScreen = SignalFlagsOnScreen(h);
    // The pullback list code is masked to its two bits before it is merged.
    const uint8_t signalBits = static_cast<uint8_t>(s.lstPullbackdetection.SelectedCode() & PullbackBits) | alarm |
                               vend | activeHigh | (s.chkBill_Hold ? BillHoldBit : 0);
    r.SignalFlags = static_cast<uint8_t>((old.SignalFlags & ~signalOnScreen) | (signalBits & signalOnScreen));

    // The checks short-circuit, so only the first failing field's error is returned. While the
    // escrow group is hidden, EscrowTime is not checked and keeps its old value.
    if (!Convert(s.txtPulseON, 0, 255, r.PulseOnTime, "Pulse Rate", error) ||
        !Convert(s.txtPulseOFF, 0, 255, r.PulseOffTime, "Pulse Rate", error) ||
        (!h.frmEscrowTime && !Convert(s.txtEscrowTime, 0, 255, r.EscrowTime, "Escrow Time", error)) ||
        !Convert(s.txtCCAddress, 0, 255, r.CcTalkAddress, "ccTalk device address", error))
        return {std::nullopt, error};

    // Requiring six ASCII digits keeps every nibble rebuilt below from 0 to 9.
    if (!IsDigits(s.txtCCEncry, 6))
        return {std::nullopt, "The configuration was not stored: the encryption code is not six digits."};
    const auto d = [&](int k) { return uint8_t(s.txtCCEncry[size_t(k - 1)] - '0'); };
    r.CcTalkEncryptionCode = {uint8_t(d(6) * 16 + d(5)), uint8_t(d(4) * 16 + d(3)), uint8_t(d(2) * 16 + d(1))};

    // This counts bytes of lblCSerial, not characters. An empty serialText is first taken from
    // lblCSerial and copied into txtSerial as well.
    if (s.lblCSerial.size() >= 10) {
        if (serialText.empty()) {
            s.txtSerial = s.lblCSerial;
            serialText = s.lblCSerial;
        }
        // Characters 3 to 10 are the ccTalk serial number; its three bytes keep the low 24 bits.
        std::string digits = serialText.size() > 2 ? serialText.substr(2, 8) : std::string();
        // If the text is all spaces, find_first_not_of finds nothing, the whole text is erased,
        // and the empty check below refuses it. Example: "AB00012345" gives "00012345", that is
        // 12345, stored as {0x39, 0x30, 0x00}.
        digits.erase(0, std::min(digits.find_first_not_of(' '), digits.size()));
        digits.erase(digits.find_last_not_of(' ') + 1);
        if (!IsDigits(digits, digits.size()) || digits.empty())
            return {std::nullopt, "The configuration was not stored: characters 3 to 10 of the serial number \"" +
                                      serialText + "\" must be digits, as the ccTalk serial number is made of them."};
        const long n = std::stol(digits);
        r.CcTalkSerialNumber = {uint8_t(n % 256), uint8_t((n / 256) % 256), uint8_t((n / 65536) % 256)};
    }
    // Only as many bytes as the text has are overwritten; any remaining SerialNumber bytes keep
    // the old record's values.
    for (size_t k = 0; k < serialText.size() && k < r.SerialNumber.size(); ++k)
        r.SerialNumber[k] = static_cast<uint8_t>(serialText[k]);

    // The upper limit comes from the old record's VariantCode, not from the `variant` argument.
    const int32_t pulseMax = PulseAssignmentMax(old.VariantCode);
    for (size_t i = 0; i < 24; ++i) {
        // An empty channel text is written back as "0" into the screen values too, so the frame
        // then shows the value it stored.
        if (s.TextPulse[i].empty())
            s.TextPulse[i] = "0";
        if (!Convert(s.TextPulse[i], 0, pulseMax, r.ChannelPulseAssignment[i], "Pulse assignment", error))
            return {std::nullopt, error};
    }
    for (size_t i = 0; i < 24; ++i) {
        if (s.txtVend[i].empty())
            s.txtVend[i] = "0";
        if (!Convert(s.txtVend[i], 0, 255, r.ChannelVendAssignment[i], "Channel", error))
            return {std::nullopt, error};
    }
    // While the MDB group is hidden, all 16 MdbChannelValue bytes keep their old values.
    if (!h.frmMDB) {
        for (size_t i = 0; i < 16; ++i) {
            if (s.TextMDB[i].empty())
                s.TextMDB[i] = "0";
            if (!Convert(s.TextMDB[i], 0, 255, r.MdbChannelValue[i], "MDB Base", error))
                return {std::nullopt, error};
        }
    }
    // On success the error text is empty.
    return {r, {}};
}

bool EncryptionCodeMasked(const std::string& text)
{
    // The length counts UTF-8 characters, not bytes, so six non-ASCII characters also count as
    // masked.
    return TextLength(text) == 6 && text != DefaultEncryptionCode;
}

StatusLine StatusLineFor(int32_t source, const std::string& configFilePath)
{
    // The colours follow the source: red for defaults, another model or an unknown source, yellow
    // for a file or factory values, and green for the attached acceptor.
    switch (source) {
    case ConfigFromDefaults:
        return {ColourRed, "Warning!  Application default configuration settings loaded."};
    case ConfigFromFile:
        return {ColourYellow, "Configuration settings loaded from file " + FileNameFromPath(configFilePath) + "."};
    case ConfigFromFactory:
        return {ColourYellow, "Factory default configuration settings from note acceptor loaded."};
    case ConfigFromAcceptor:
        return {ColourGreen, "Current attached note acceptor configuration settings loaded."};
    case ConfigOfAnotherModel:
        return {ColourRed, "Warning!  No configuration of the attached note acceptor loaded: "
                           "the one shown was of another model."};
    default:
        return {ColourRed, "Warning!  No configuration loaded."};
    }
}

bool MatchMdbEntryToVariant(OptionListValue& interfaces, int variant)
{
    // The MDB entry belongs at position 4 of InterfaceOptions. It is counted as offered only when
    // the entry at that position has the MDB code.
    constexpr size_t at = 4;
    const OptionEntry& mdb = InterfaceOptions()[at];
    auto& entries = interfaces.entries;
    const bool offered = entries.size() > at && entries[at].code == mdb.code;
    const bool wanted = !VariantRow(variant).NoMdb;
    // Nothing changes when the list already matches the variant, or when it has fewer than four
    // entries so position 4 cannot exist; with exactly four entries the entry is appended.
    if (offered == wanted || entries.size() < at)
        return false;
    const int index = int(at);
    if (wanted) {
        entries.insert(entries.begin() + index, mdb);
        // Example: a selection of 5 becomes 6 after the insert. Removing the selected entry 4
        // leaves no selection (-1), and a selection above 4 moves down by one.
        if (interfaces.selected >= index)
            ++interfaces.selected;
        return true;
    }
    entries.erase(entries.begin() + index);
    if (interfaces.selected == index)
        interfaces.selected = -1;
    else if (interfaces.selected > index)
        --interfaces.selected;
    return true;
}

std::string NoLayoutText(int variant)
{
    // The layout comes from DefaultsLayoutOfVariant; only EepromLayout::None produces a message.
    if (DefaultsLayoutOfVariant(variant) != EepromLayout::None)
        return {};
    return "This note acceptor (variant " + std::to_string(variant) +
           ") has no configuration memory layout: its configuration cannot be read, written or reset.";
}

size_t TextLength(const std::string& text)
{
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é5" is
    // three bytes but counts as 2.
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace kovrin
