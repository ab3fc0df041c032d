/*
 * Tests the configuration screen's field checks and the tidying that follows them.
 * CheckConfigurationFields walks the visible fields in a fixed order and leaves the screen
 * unchanged. It stops at the first failure with a title and message, and returns progress saying
 * how far it got. NormaliseConfigurationFields takes that progress and tidies only the fields
 * reached: empty pulse, channel and MDB fields become "0", the serial is trimmed, and the serial
 * text is set only once the serial passes. Hidden fields are skipped, and the variant changes some
 * limits such as pulse range and serial length.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/config/eeprom_map.h"
#include "app/config/field_checks.h"

namespace kovrin {
namespace {

// Every field valid, as the defaults show them, with an editable serial.
ConfigScreenValues ValidScreen(int variant)
{
    EepromRecord r;
    LoadEepromDefaults(r, uint8_t(variant));
    ConfigScreenValues s;
    // Visibility is applied before the record fills the screen, so fields this variant hides are
    // skipped by the checks.
    ApplyVariantVisibility(s.hidden, variant);
    RecordToScreen(r, s);
    s.txtEscrowTime = "30";  // layout 6/7 defaults leave it 0
    // An editable serial gets the length and digit checks on txtSerial. With txtSerial hidden,
    // only lblCSerial's characters are checked.
    s.hidden.txtSerial = false;
    // Ten digits is the one length every variant accepts.
    s.txtSerial = "1234567890";
    s.lblCSerial = "1234567890";
    return s;
}

// Runs the checks and then the tidying with the checks' own progress, as the screen does, and
// drops the serial text. Both variants default to 7, a layout 6/7 screen.
FieldCheckResult Check(ConfigScreenValues& s, int variant = 7, int recordVariant = 7)
{
    std::string serial;
    FieldCheckResult result = CheckConfigurationFields(s, variant, recordVariant);
    NormaliseConfigurationFields(s, variant, result.progress, serial);
    return result;
}

// NumericValue accepts optional surrounding blanks, an optional sign, and digits with at most one
// decimal point and a digit on at least one side of it. An optional exponent must carry digits. It
// rejects empty or blank text, lone signs or points, hex, separators, inf, nan, inner blanks and
// values beyond double's range such as 1e400.
TEST(NumericValue, Grammar)
{
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"0", 0}, {"255", 255}, {" 42 ", 42}, {"-5", -5}, {"+7", 7}, {"007", 7},
        {"1.5", 1.5}, {"100.0", 100}, {".5", 0.5}, {"5.", 5}, {"-0.25", -0.25},
        {"1e3", 1000}, {"1E3", 1000}, {"2.5e-1", 0.25}, {"+1e+2", 100}, {" 1e2 ", 100},
        {"", std::nullopt}, {" ", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt},
        {"e5", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt}, {"1.5.2", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1,000", std::nullopt},
        {"12a", std::nullopt}, {"- 1", std::nullopt}, {"1 2", std::nullopt}, {"1e400", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumericValue(c.text), c.value) << '"' << c.text << '"';
}

// One check case: an edit to a valid variant 7 screen and the message it must produce.
struct Case {
    const char* what;
    std::function<void(ConfigScreenValues&)> edit;
    const char* message;  // nullptr: passes
};

// Pulse 254.6 passes while 255.4 fails, so a fraction is neither rounded to nearest nor truncated
// before the range check. Encryption codes are checked as numeric, then for exactly 6 characters,
// then for digits only, so "-12345" and " 12345" reach the last message. The ISO check rejects
// "+123" as not numeric. A hidden txtSerial leaves only lblCSerial's characters checked, so a
// short label passes. Leading blanks before a hyphen and accented UTF-8 bytes still fail.
TEST(FieldChecks, EveryCheckWithItsMessage)
{
    const Case cases[] = {
        {"pulse text", [](auto& s) { s.TextPulse[5] = "x"; }, "Pulse assignment value must be numeric only."},
        {"pulse fraction", [](auto& s) { s.TextPulse[5] = "1.5"; }, nullptr},
        {"pulse 254.6", [](auto& s) { s.TextPulse[5] = "254.6"; }, nullptr},
        {"pulse 255.4", [](auto& s) { s.TextPulse[5] = "255.4"; }, "Pulse assignment value range 0 to 255"},
        {"pulse two points", [](auto& s) { s.TextPulse[5] = "1.5.2"; }, "Pulse assignment value must be numeric only."},
        {"pulse negative", [](auto& s) { s.TextPulse[0] = "-1"; }, "Pulse assignment value range 0 to 255"},
        {"pulse over a byte", [](auto& s) { s.TextPulse[0] = "256"; }, "Pulse assignment value range 0 to 255"},
        {"pulse 255", [](auto& s) { s.TextPulse[0] = "255"; }, nullptr},
        {"vend exponent", [](auto& s) { s.txtVend[23] = "1e2"; }, nullptr},
        {"vend text", [](auto& s) { s.txtVend[23] = "1e"; }, "Channel value must be numeric only."},
        {"vend negative", [](auto& s) { s.txtVend[0] = "-1"; }, "Channel value cannot be less than 0."},
        {"vend 256", [](auto& s) { s.txtVend[0] = "256"; }, "Channel value not valid."},
        {"vend 70000", [](auto& s) { s.txtVend[0] = "70000"; }, "Channel value not valid."},
        {"vend 255", [](auto& s) { s.txtVend[0] = "255"; }, nullptr},
        {"mdb text", [](auto& s) { s.TextMDB[15] = "nan"; }, "MDB Base value must be numeric only."},
        {"mdb 256", [](auto& s) { s.TextMDB[0] = "256"; }, "MDB Base value range 0 to 255"},
        {"mdb -1", [](auto& s) { s.TextMDB[0] = "-1"; }, "MDB Base value range 0 to 255"},
        {"address empty", [](auto& s) { s.txtCCAddress = ""; }, "ccTalk device address must be numeric"},
        {"address 1", [](auto& s) { s.txtCCAddress = "1"; }, "ccTalk device address wrong"},
        {"address 256", [](auto& s) { s.txtCCAddress = "256"; }, "ccTalk device address wrong"},
        {"address 2", [](auto& s) { s.txtCCAddress = "2"; }, nullptr},
        {"address 255", [](auto& s) { s.txtCCAddress = "255"; }, nullptr},
        {"code letters", [](auto& s) { s.txtCCEncry = "12a456"; }, "Encryption code must be numeric"},
        {"code inf", [](auto& s) { s.txtCCEncry = "inf"; }, "Encryption code must be numeric"},
        {"code five", [](auto& s) { s.txtCCEncry = "12345"; }, "Encryption code must be 6 digits"},
        {"code seven", [](auto& s) { s.txtCCEncry = "1234567"; }, "Encryption code must be 6 digits"},
        {"code minus", [](auto& s) { s.txtCCEncry = "-12345"; }, "Encryption code wrong"},
        {"code plus", [](auto& s) { s.txtCCEncry = "+12345"; }, "Encryption code wrong"},
        {"code blank", [](auto& s) { s.txtCCEncry = " 12345"; }, "Encryption code wrong"},
        {"code fraction", [](auto& s) { s.txtCCEncry = "1234.5"; }, "Encryption code wrong"},
        {"iso text", [](auto& s) { s.txtMDBISO = "12b4"; }, "IDD/ISO code must be numeric"},
        {"iso three", [](auto& s) { s.txtMDBISO = "123"; }, "IDD/ISO code must be 4 digit"},
        {"iso five", [](auto& s) { s.txtMDBISO = "11023"; }, "IDD/ISO code must be 4 digit"},
        {"iso minus", [](auto& s) { s.txtMDBISO = "-123"; }, "IDD/ISO code cannot be less than 0"},
        {"iso plus", [](auto& s) { s.txtMDBISO = "+123"; }, "IDD/ISO code must be numeric"},
        {"scaling empty", [](auto& s) { s.txtScaling = ""; }, "Scaling Factor must be numeric."},
        {"scaling 0", [](auto& s) { s.txtScaling = "0"; }, "Scaling Factor error"},
        {"scaling -1", [](auto& s) { s.txtScaling = "-1"; }, "Scaling Factor cannot be less than 0"},
        {"scaling 65536", [](auto& s) { s.txtScaling = "65536"; }, "Scaling Factor cannot be more than 65535."},
        {"scaling 65535", [](auto& s) { s.txtScaling = "65535"; }, nullptr},
        {"scaling fraction", [](auto& s) { s.txtScaling = "0.5"; }, nullptr},
        {"scaling 100.0", [](auto& s) { s.txtScaling = "100.0"; }, nullptr},
        {"scaling separator", [](auto& s) { s.txtScaling = "1,000"; }, "Scaling Factor must be numeric."},
        {"scaling huge", [](auto& s) { s.txtScaling = "1e400"; }, "Scaling Factor must be numeric."},
        {"decimal text", [](auto& s) { s.txtDecimal = "two"; }, "Decimal Place must be numeric."},
        {"decimal 256", [](auto& s) { s.txtDecimal = "256"; }, "Decimal Place cannot be more than 255."},
        {"decimal -1", [](auto& s) { s.txtDecimal = "-1"; }, "Decimal Place cannot be less than 0."},
        {"serial short", [](auto& s) { s.txtSerial = "12345"; }, "Device serial no. must be 10 to 11 digits"},
        {"serial long", [](auto& s) { s.txtSerial = "123456789012"; }, "Device serial no. must be 10 to 11 digits"},
        {"serial zeros", [](auto& s) { s.txtSerial = "0000000000"; },
         "Enter a Valid Device Serial Number. 0000000000 is not valid."},
        {"serial zeros 11", [](auto& s) { s.txtSerial = "00000000000"; },
         "Enter a Valid Device Serial Number. 00000000000 is not valid."},
        {"serial hyphen", [](auto& s) { s.txtSerial = "AB-9087065"; },
         "Serial number can only contain alphanumeric values."},
        {"label hyphen", [](auto& s) { s.hidden.txtSerial = true; s.lblCSerial = "AB-9"; },
         "Serial number can only contain alphanumeric values."},
        {"label hyphen after blanks", [](auto& s) { s.hidden.txtSerial = true; s.lblCSerial = "   AB-9"; },
         "Serial number can only contain alphanumeric values."},
        {"label accented", [](auto& s) { s.hidden.txtSerial = true; s.lblCSerial = "AB\xC3\xA9"; },
         "Serial number can only contain alphanumeric values."},
        {"label short, not editable", [](auto& s) { s.hidden.txtSerial = true; s.lblCSerial = "AB9"; }, nullptr},
        {"pulse on text", [](auto& s) { s.txtPulseON = ""; }, "Pulse Rate must be numeric."},
        {"pulse on 256", [](auto& s) { s.txtPulseON = "256"; }, "Pulse Rate cannot be more than 255."},
        {"pulse on 0", [](auto& s) { s.txtPulseON = "0"; }, "Pulse Rate cannot be less than 1."},
        {"pulse off 0", [](auto& s) { s.txtPulseOFF = "0"; }, "Pulse Rate cannot be less than 1."},
        {"pulse off 256", [](auto& s) { s.txtPulseOFF = "256"; }, "Pulse Rate cannot be more than 255."},
        {"escrow 1.0", [](auto& s) { s.txtEscrowTime = "1.0"; }, nullptr},
        {"escrow 0.5", [](auto& s) { s.txtEscrowTime = "0.5"; }, "Escrow Time cannot be less than 1."},
        {"escrow text", [](auto& s) { s.txtEscrowTime = "1.0s"; }, "Escrow Time must be numeric."},
        {"escrow 0", [](auto& s) { s.txtEscrowTime = "0"; }, "Escrow Time cannot be less than 1."},
        {"escrow 256", [](auto& s) { s.txtEscrowTime = "256"; }, "Escrow Time cannot be more than 255."},
        {"escrow 1", [](auto& s) { s.txtEscrowTime = "1"; }, nullptr},
        {"escrow 255", [](auto& s) { s.txtEscrowTime = "255"; }, nullptr},
        {"escrow hidden", [](auto& s) { s.hidden.frmEscrowTime = true; s.txtEscrowTime = "0"; }, nullptr},
        {"iso hidden", [](auto& s) { s.hidden.txtMDBISO = true; s.txtMDBISO = "11023"; }, nullptr},
        {"mdb hidden", [](auto& s) { s.hidden.frmMDB = true; s.TextMDB[2] = "999"; }, nullptr},
    };
    // Each case starts from a fresh valid screen with one edit, so any message can only come from
    // that edit.
    for (const Case& c : cases) {
        ConfigScreenValues s = ValidScreen(7);
        c.edit(s);
        const FieldCheckResult r = Check(s);
        if (c.message) {
            EXPECT_FALSE(r.passed) << c.what;
            EXPECT_EQ(r.message, c.message) << c.what;
        } else {
            EXPECT_TRUE(r.passed) << c.what << ": " << r.message;
        }
    }
}

// A character failure carries its own title. Variants 5, 6, 7 and 9 accept 11 serial digits.
TEST(FieldChecks, SerialTitleAndLengthsByVariant)
{
    ConfigScreenValues s = ValidScreen(7);
    s.txtSerial = "AB-9087065";
    EXPECT_EQ(Check(s).title, "Bad serial number format");
    s = ValidScreen(7);
    s.txtSerial = "12345";
    // Only the first argument differs from the screen's own variant, so it alone sets the stricter
    // 10-digit rule, under which 5 and 11 digits both fail.
    EXPECT_EQ(Check(s, 1, 7).message, "Device serial no. must be 10 digits");
    s = ValidScreen(7);
    s.txtSerial = "12345678901";
    EXPECT_EQ(Check(s, 1, 7).message, "Device serial no. must be 10 digits");
    for (int variant : {5, 6, 7, 9}) {
        s = ValidScreen(variant);
        s.txtSerial = "12345678901";
        EXPECT_TRUE(Check(s, variant, variant).passed) << variant;
    }
    s = ValidScreen(5);
    s.TextPulse[0] = "65535";  // two bytes in layout 5/9
    EXPECT_TRUE(Check(s, 5, 5).passed);
    s.TextPulse[0] = "65536";
    // One past the two-byte limit gets the 5/9 wording of the range message.
    EXPECT_EQ(Check(s, 5, 5).message, "Pulse assignment value range 0 to 65535");
}

TEST(FieldChecks, FirstFailureInTheFixedOrderWins)
{
    // Break every field, then mend them one by one in the checking order:
    // each step must report the next field's message.
    const std::vector<std::pair<std::function<void(ConfigScreenValues&, bool)>, const char*>> fields = {
        {[](auto& s, bool bad) { s.TextPulse[23] = bad ? "x" : "1"; }, "Pulse assignment value must be numeric only."},
        {[](auto& s, bool bad) { s.txtVend[0] = bad ? "x" : "1"; }, "Channel value must be numeric only."},
        {[](auto& s, bool bad) { s.TextMDB[0] = bad ? "x" : "1"; }, "MDB Base value must be numeric only."},
        {[](auto& s, bool bad) { s.txtCCAddress = bad ? "x" : "40"; }, "ccTalk device address must be numeric"},
        {[](auto& s, bool bad) { s.txtCCEncry = bad ? "x" : "123456"; }, "Encryption code must be numeric"},
        {[](auto& s, bool bad) { s.txtMDBISO = bad ? "x" : "0001"; }, "IDD/ISO code must be numeric"},
        {[](auto& s, bool bad) { s.txtScaling = bad ? "x" : "100"; }, "Scaling Factor must be numeric."},
        {[](auto& s, bool bad) { s.txtDecimal = bad ? "x" : "2"; }, "Decimal Place must be numeric."},
        {[](auto& s, bool bad) { s.txtSerial = bad ? "1" : "1234567890"; }, "Device serial no. must be 10 to 11 digits"},
        {[](auto& s, bool bad) { s.txtPulseON = bad ? "x" : "50"; }, "Pulse Rate must be numeric."},
        {[](auto& s, bool bad) { s.txtPulseOFF = bad ? "0" : "50"; }, "Pulse Rate cannot be less than 1."},
        {[](auto& s, bool bad) { s.txtEscrowTime = bad ? "x" : "30"; }, "Escrow Time must be numeric."},
    };
    // Every field is broken first, so only the checking order decides which message appears.
    ConfigScreenValues s = ValidScreen(7);
    for (const auto& f : fields)
        f.first(s, true);
    // Pulse ON and OFF share the numeric message, so OFF is broken with "0" to get a message that
    // tells them apart.
    for (const auto& f : fields) {
        // Check also tidies, so it runs on a copy that leaves s exactly as the breaking and
        // mending made it.
        ConfigScreenValues copy = s;
        EXPECT_EQ(Check(copy).message, f.second);
        f.first(s, false);
    }
    // Once the last field is mended, nothing else fails.
    EXPECT_TRUE(Check(s).passed);
}

// Scaling is checked after the MDB fields and before the serial. The empty MDB field is tidied to
// "0", while the serial keeps its blanks because tidying stops where the checks stopped.
TEST(FieldChecks, StopsAtTheFirstFailureLeavingLaterFieldsAlone)
{
    ConfigScreenValues s = ValidScreen(7);
    s.txtScaling = "0";
    s.TextMDB[0] = "";
    s.txtSerial = " 1234567890 ";
    EXPECT_EQ(Check(s).message, "Scaling Factor error");
    EXPECT_EQ(s.TextMDB[0], "0");           // tidied before the failure
    EXPECT_EQ(s.txtSerial, " 1234567890 ");  // after it: untouched
}

// The checks alone change nothing; the empty number fields pass as the "0"
// they become, and the progress says every field was reached.
TEST(FieldChecks, CheckingAloneLeavesTheScreenAsItWas)
{
    ConfigScreenValues screen = ValidScreen(7);
    screen.TextPulse[3] = "";
    screen.txtVend[23] = "";
    screen.TextMDB[0] = "";
    screen.txtSerial = " 1234567890 ";
    const ConfigScreenValues before = screen;
    // Only the checks run here, so the blank-padded serial and the empty fields must stay exactly
    // as they were.
    const FieldCheckResult r = CheckConfigurationFields(screen, 7, 7);
    EXPECT_TRUE(r.passed) << r.message;
    EXPECT_EQ(screen.TextPulse, before.TextPulse);
    EXPECT_EQ(screen.txtVend, before.txtVend);
    EXPECT_EQ(screen.TextMDB, before.TextMDB);
    EXPECT_EQ(screen.txtSerial, before.txtSerial);
    EXPECT_EQ(screen.lblCSerial, before.lblCSerial);
    // All 24 pulse, 24 channel and 16 MDB fields were reached, and both serial checks ran and
    // passed.
    EXPECT_EQ(r.progress.pulseFields, 24u);
    EXPECT_EQ(r.progress.vendFields, 24u);
    EXPECT_EQ(r.progress.mdbFields, 16u);
    EXPECT_TRUE(r.progress.serialReached && r.progress.serialLengthPassed && r.progress.serialCharactersPassed);
}

// Checking and tidying together, as the screen uses them: the tidying goes
// exactly as far as the checks did.
TEST(FieldChecks, TidiesOnlyTheFieldsTheChecksReached)
{
    struct TidyCase {
        const char* what;
        std::function<void(ConfigScreenValues&)> edit;
        std::function<void(const ConfigScreenValues&)> expect;
        const char* serialText;  // what SerialNumberText becomes ("unset": left alone)
    };
    // A failing field splits its group: earlier empty fields become "0" and later ones stay empty.
    // A reached serial is trimmed. The label takes the trimmed text once the length check passes.
    // Once the character check also passes, a trailing blank is added (ten digits become eleven
    // characters) in both the label and serialText, even if a later field then fails. A hidden
    // serial is reported as the label text, untouched.
    const TidyCase cases[] = {
        {"a pulse field fails",
         [](auto& s) {
             s.TextPulse[2] = "";
             s.TextPulse[5] = "x";
             s.TextPulse[7] = "";
             s.txtVend[0] = "";
             s.txtSerial = " 1234567890 ";
         },
         [](const auto& s) {
             EXPECT_EQ(s.TextPulse[2], "0");
             EXPECT_EQ(s.TextPulse[7], "");
             EXPECT_EQ(s.txtVend[0], "");
             EXPECT_EQ(s.txtSerial, " 1234567890 ");
         },
         "unset"},
        {"a channel field fails",
         [](auto& s) {
             s.txtVend[1] = "";
             s.txtVend[2] = "-1";
             s.txtVend[3] = "";
             s.TextMDB[0] = "";
         },
         [](const auto& s) {
             EXPECT_EQ(s.txtVend[1], "0");
             EXPECT_EQ(s.txtVend[3], "");
             EXPECT_EQ(s.TextMDB[0], "");
         },
         "unset"},
        {"hidden MDB fields stay empty",
         [](auto& s) {
             // Hidden MDB fields are neither checked nor tidied, so their empty text never becomes
             // "0".
             s.hidden.frmMDB = true;
             s.TextMDB[0] = "";
         },
         [](const auto& s) { EXPECT_EQ(s.TextMDB[0], ""); }, "1234567890 "},
        {"the serial number's length fails",
         [](auto& s) {
             s.txtVend[3] = "";
             s.txtSerial = " 12345 ";
         },
         [](const auto& s) {
             EXPECT_EQ(s.txtVend[3], "0");
             EXPECT_EQ(s.txtSerial, "12345");
             EXPECT_EQ(s.lblCSerial, "1234567890");
         },
         "unset"},
        {"the serial number's characters fail", [](auto& s) { s.txtSerial = " AB-9087065 "; },
         [](const auto& s) {
             EXPECT_EQ(s.txtSerial, "AB-9087065");
             EXPECT_EQ(s.lblCSerial, "AB-9087065");
         },
         "unset"},
        {"a field after the serial number fails",
         [](auto& s) {
             s.txtSerial = " 1234567890 ";
             // Pulse ON fails after the serial passed, yet the serial is still padded and
             // reported.
             s.txtPulseON = "0";
         },
         [](const auto& s) {
             EXPECT_EQ(s.txtSerial, "1234567890");
             EXPECT_EQ(s.lblCSerial, "1234567890 ");
         },
         "1234567890 "},
        {"a hidden serial number is neither trimmed nor padded",
         [](auto& s) {
             s.hidden.txtSerial = true;
             s.txtSerial = " 12 ";
             s.lblCSerial = "AB9";
         },
         [](const auto& s) {
             EXPECT_EQ(s.txtSerial, " 12 ");
             EXPECT_EQ(s.lblCSerial, "AB9");
         },
         "AB9"},
    };
    for (const TidyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigScreenValues s = ValidScreen(7);
        c.edit(s);
        // "unset" survives only when tidying leaves the serial text alone.
        std::string serialText = "unset";
        const FieldCheckResult r = CheckConfigurationFields(s, 7, 7);
        // Tidying gets the checks' own progress, so it goes exactly as far as they did.
        NormaliseConfigurationFields(s, 7, r.progress, serialText);
        c.expect(s);
        EXPECT_EQ(serialText, c.serialText);
    }
}

}  // namespace
}  // namespace kovrin
