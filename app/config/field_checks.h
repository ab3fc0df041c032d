#pragma once
// The checks of the configuration screen's fields before a save or a send.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/config/screen_values.h"

namespace kovrin {

// A number as the checks take it: optional blanks, an optional sign, decimal
// digits with an optional decimal point ("100.0", ".5", "5."), an optional
// exponent ("1e2", "1E-3"), optional blanks; nothing else (no "inf", "nan",
// hexadecimal or thousands separators). Nothing for the empty text or a
// value too large for a double.
std::optional<double> NumericValue(const std::string& text);

// Largest pulse assignment that the record's layout holds (one byte in layout 6/7).
int32_t PulseAssignmentMax(int recordVariant);

// How far the checks got: the tidying goes only as far as they did, so that
// after a failure the fields past it are still as the user typed them.
struct FieldCheckProgress {
    size_t pulseFields = 0;               // TextPulse fields passed, from the first
    size_t vendFields = 0;                // txtVend fields passed
    size_t mdbFields = 0;                 // TextMDB fields passed (none while they are hidden)
    bool serialReached = false;           // every field before the serial number passed
    bool serialLengthPassed = false;      // the editable serial number's length and zero tests
    bool serialCharactersPassed = false;  // the serial number's characters
};

struct FieldCheckResult {
    bool passed = true;
    std::string message;  // of the first field that failed
    std::string title;    // empty: the program's title
    FieldCheckProgress progress;
};

// Checks the fields in their fixed order and stops at the first failure;
// changes nothing. An empty pulse, channel or MDB base field passes, as the
// "0" that NormaliseConfigurationFields makes of it. `variant` is
// AcceptorVariant, `recordVariant` the VariantCode of the record being edited.
FieldCheckResult CheckConfigurationFields(const ConfigScreenValues& screen, int variant, int recordVariant);

// The tidying that goes with the checks, on the fields `progress` says they
// reached: empty pulse, channel and MDB base fields become "0"; the editable
// serial number is trimmed, copied to lblCSerial and padded to the variant's
// length; `serialText` is set from lblCSerial once its characters passed.
void NormaliseConfigurationFields(ConfigScreenValues& screen, int variant, const FieldCheckProgress& progress,
                                  std::string& serialText);

}  // namespace kovrin
