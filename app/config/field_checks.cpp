/*
 * Validates the configuration screen's text fields in a fixed order, then tidies the ones that
 * passed. CheckConfigurationFields stops at the first failing field and records in
 * FieldCheckProgress how far it got. NormaliseConfigurationFields takes that progress and changes
 * fields only up to that point. Numeric fields go through NumericValue and CheckNumber's ordered
 * range tests. The serial number goes through trimming, length, all-zero and character tests whose
 * limits come from the variant's row.
 */
#include "app/config/field_checks.h"

#include <charconv>
#include <cmath>

#include "app/config/eeprom_map.h"
#include "app/core/acceptor_variants.h"

namespace kovrin {

namespace {

// Builds a failing result; its progress is left empty here and filled in by withProgress.
FieldCheckResult Fail(std::string message, std::string title = {})
{
    return {false, std::move(message), std::move(title), {}};
}

// Empty text does not count as all digits, so an empty code fails.
bool AllDigits(const std::string& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

// Trims spaces only, not tabs; text made only of spaces becomes empty.
std::string TrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Allows ASCII letters, digits and the space; the space lets padded serial labels pass.
bool SerialCharacterAllowed(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ';
}

// Checks of one number field, in the order given; each gives its message.
struct RangeTest {
    enum Kind { Below, Above, Equal } kind;
    double limit;
    const char* message;
};

// Returns nothing when the text parses and passes every test. Unparsable text gives notNumeric.
std::optional<FieldCheckResult> CheckNumber(const std::string& text, const char* notNumeric,
                                            std::initializer_list<RangeTest> tests)
{
    const std::optional<double> v = NumericValue(text);
    if (!v)
        return Fail(notNumeric);
    // Tests run in the listed order, so the first failing one chooses the message: a scaling
    // factor of 0 reports "Scaling Factor error" because Equal comes before Below.
    for (const RangeTest& t : tests) {
        const bool failed = (t.kind == RangeTest::Below && *v < t.limit) ||
                            (t.kind == RangeTest::Above && *v > t.limit) ||
                            (t.kind == RangeTest::Equal && *v == t.limit);
        if (failed)
            return Fail(t.message);
    }
    return std::nullopt;
}

}  // namespace

// Scans by hand so the accepted grammar is fixed, then lets from_chars convert. "." alone and "1e"
// have no digits and fail. "12abc" leaves characters after the scan and fails. "1e400" overflows
// and fails the from_chars or isfinite test.
std::optional<double> NumericValue(const std::string& text)
{
    size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    const size_t start = i;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        ++i;
    const auto digits = [&] {
        const size_t from = i;
        while (i < end && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    size_t mantissa = digits();
    if (i < end && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // At least one digit is needed before or after the point, so ".5" and "5." both pass.
    if (mantissa == 0)
        return std::nullopt;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != end)
        return std::nullopt;
    // from_chars takes no leading '+' and reads no locale.
    const size_t from = text[start] == '+' ? start + 1 : start;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + from, text.data() + end, value);
    if (ec != std::errc() || ptr != text.data() + end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Matches Check in eeprom_map: layout 6 stores pulse values as Low8, and any other layout gets the
// BE16 limit.
int32_t PulseAssignmentMax(int recordVariant)
{
    return LayoutOfVariant(recordVariant) == EepromLayout::V6 ? 255 : 65535;
}

FieldCheckResult CheckConfigurationFields(const ConfigScreenValues& s, int variant, int recordVariant)
{
    const HiddenControls& h = s.hidden;
    FieldCheckProgress reached;
    // Every return copies the progress reached so far, so the caller can tidy exactly the fields
    // that passed.
    const auto withProgress = [&reached](FieldCheckResult result) {
        result.progress = reached;
        return result;
    };
    const int32_t pulseMax = PulseAssignmentMax(recordVariant);
    const std::string pulseRange = "Pulse assignment value range 0 to " + std::to_string(pulseMax);

    // Empty fields are skipped but still counted as passed, so a failure at field k leaves
    // pulseFields at k.
    for (const std::string& t : s.TextPulse) {
        if (!t.empty())
            if (auto f = CheckNumber(t, "Pulse assignment value must be numeric only.",
                                     {{RangeTest::Below, 0, pulseRange.c_str()},
                                      {RangeTest::Above, double(pulseMax), pulseRange.c_str()}}))
                return withProgress(*f);
        ++reached.pulseFields;
    }
    for (const std::string& t : s.txtVend) {
        if (!t.empty()) {
            if (auto f = CheckNumber(t, "Channel value must be numeric only.",
                                     {{RangeTest::Below, 0, "Channel value cannot be less than 0."},
                                      {RangeTest::Above, 255, "Channel value not valid."}}))
                return withProgress(*f);
            if (TextLength(t) > 255)
                return withProgress(Fail("Channel value not valid."));
        }
        ++reached.vendFields;
    }
    // While the MDB frame is hidden its fields are neither checked nor counted, so mdbFields stays
    // 0.
    if (!h.frmMDB) {
        for (const std::string& t : s.TextMDB) {
            if (!t.empty())
                if (auto f = CheckNumber(t, "MDB Base value must be numeric only.",
                                         {{RangeTest::Below, 0, "MDB Base value range 0 to 255"},
                                          {RangeTest::Above, 255, "MDB Base value range 0 to 255"}}))
                    return withProgress(*f);
            ++reached.mdbFields;
        }
    }
    // Unlike the channel fields, the address may not be left empty: empty text is not numeric.
    if (auto f = CheckNumber(s.txtCCAddress, "ccTalk device address must be numeric",
                             {{RangeTest::Below, 2, "ccTalk device address wrong"},
                              {RangeTest::Above, 255, "ccTalk device address wrong"}}))
        return withProgress(*f);

    if (!NumericValue(s.txtCCEncry))
        return withProgress(Fail("Encryption code must be numeric"));
    if (TextLength(s.txtCCEncry) != 6)
        return withProgress(Fail("Encryption code must be 6 digits"));
    // Each character is one digit of the code ("1234.5" is a number, but no code).
    if (*NumericValue(s.txtCCEncry) < 0 || !AllDigits(s.txtCCEncry))
        return withProgress(Fail("Encryption code wrong"));

    // Tests are ordered so the message names the first rule broken. "-123" is numeric and 4 long,
    // so it reports "cannot be less than 0". "12.5" passes those tests and then fails AllDigits.
    if (!h.txtMDBISO) {
        if (!NumericValue(s.txtMDBISO))
            return withProgress(Fail("IDD/ISO code must be numeric"));
        if (TextLength(s.txtMDBISO) != 4)
            return withProgress(Fail("IDD/ISO code must be 4 digit"));
        if (*NumericValue(s.txtMDBISO) < 0)
            return withProgress(Fail("IDD/ISO code cannot be less than 0"));
        if (!AllDigits(s.txtMDBISO))
            return withProgress(Fail("IDD/ISO code must be numeric"));
    }

    if (auto f = CheckNumber(s.txtScaling, "Scaling Factor must be numeric.",
                             {{RangeTest::Equal, 0, "Scaling Factor error"},
                              {RangeTest::Below, 0, "Scaling Factor cannot be less than 0"},
                              {RangeTest::Above, 65535, "Scaling Factor cannot be more than 65535."}}))
        return withProgress(*f);
    if (auto f = CheckNumber(s.txtDecimal, "Decimal Place must be numeric.",
                             {{RangeTest::Above, 255, "Decimal Place cannot be more than 255."},
                              {RangeTest::Below, 0, "Decimal Place cannot be less than 0."}}))
        return withProgress(*f);

    reached.serialReached = true;
    // n is the variant's checked serial length; the length message mentions 11 only when n is 11.
    const size_t n = VariantRow(variant).CheckedSerialLength;
    // The label as the tidying leaves it: the trimmed editable serial number once that passed.
    std::string label = s.lblCSerial;
    // When the field is hidden, label stays as the untrimmed lblCSerial and only its characters
    // are tested.
    if (!h.txtSerial) {
        const std::string serial = TrimBlanks(s.txtSerial);
        const size_t L = TextLength(serial);
        // With n = 10 an 11-character serial fails, while with n = 11 both 10 and 11 characters
        // pass; fewer than 10 characters always fails.
        if (L > n || L < 10)
            return withProgress(
                Fail(n == 11 ? "Device serial no. must be 10 to 11 digits" : "Device serial no. must be 10 digits"));
        if (serial == "0000000000" || serial == "00000000000")
            return withProgress(Fail("Enter a Valid Device Serial Number. " + serial + " is not valid."));
        reached.serialLengthPassed = true;
        label = serial;
    }
    // Every character: counting only the trimmed length from the start would
    // let leading blanks push characters past the test.
    for (char c : label)
        if (!SerialCharacterAllowed(c))
            return withProgress(
                Fail("Serial number can only contain alphanumeric values.", "Bad serial number format"));
    reached.serialCharactersPassed = true;

    // Pulse on and off times must be 1 to 255. Above is tested first, so 300 reports the upper
    // limit.
    if (auto f = CheckNumber(s.txtPulseON, "Pulse Rate must be numeric.",
                             {{RangeTest::Above, 255, "Pulse Rate cannot be more than 255."},
                              {RangeTest::Below, 1, "Pulse Rate cannot be less than 1."}}))
        return withProgress(*f);
    if (auto f = CheckNumber(s.txtPulseOFF, "Pulse Rate must be numeric.",
                             {{RangeTest::Above, 255, "Pulse Rate cannot be more than 255."},
                              {RangeTest::Below, 1, "Pulse Rate cannot be less than 1."}}))
        return withProgress(*f);
    if (!h.frmEscrowTime) {
        if (auto f = CheckNumber(s.txtEscrowTime, "Escrow Time must be numeric.",
                                 {{RangeTest::Above, 255, "Escrow Time cannot be more than 255."},
                                  {RangeTest::Below, 1, "Escrow Time cannot be less than 1."}}))
            return withProgress(*f);
    }
    // A pass returns full progress, which lets the tidying touch every field.
    return withProgress({});
}

// Each step is gated by how far the check got. A serial number that reached its test is trimmed,
// but it is copied into the label only if its length passed, and padded only if its characters
// passed.
void NormaliseConfigurationFields(ConfigScreenValues& s, int variant, const FieldCheckProgress& reached,
                                  std::string& serialText)
{
    // Only the first count fields are touched, count being how many of them passed.
    const auto zeroEmpty = [](auto& fields, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (fields[i].empty())
                fields[i] = "0";
    };
    zeroEmpty(s.TextPulse, reached.pulseFields);
    zeroEmpty(s.txtVend, reached.vendFields);
    zeroEmpty(s.TextMDB, reached.mdbFields);

    const bool editable = !s.hidden.txtSerial;
    if (editable && reached.serialReached)
        s.txtSerial = TrimBlanks(s.txtSerial);
    if (editable && reached.serialLengthPassed)
        s.lblCSerial = s.txtSerial;
    if (!reached.serialCharactersPassed)
        return;
    // Pads the label with spaces to the variant's checked length, so a 10-character serial becomes
    // 11 characters when that length is 11. A hidden field's label is left as it is.
    if (editable)
        while (TextLength(s.lblCSerial) < VariantRow(variant).CheckedSerialLength)
            s.lblCSerial += ' ';
    // serialText is set only here, once the characters passed; otherwise the caller's value is
    // unchanged.
    serialText = s.lblCSerial;
}

}  // namespace kovrin
