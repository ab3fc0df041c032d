/*
 * Supplies the configuration screen's fixed option lists and the per-interface rules for which
 * field groups are shown. OptionListValue copies a list and tracks a selected position, plus an
 * optional held code for a value the unit holds that no entry lists. Displayed text and selected
 * code come from the held code first, then from the position. FieldRuleFor maps the interface
 * list's displayed text to a rule by exact text.
 */
#include "app/config/option_lists.h"

#include <array>

namespace kovrin {

namespace {

constexpr std::array kInterface{
    OptionEntry{"Pulse", 0},
    OptionEntry{"Parallel", 1},
    OptionEntry{"Serial 600 (NISR)", 2},
    OptionEntry{"RS232 / USB", 3},
    OptionEntry{"MDB (NAMA)", 4},
    OptionEntry{"Parallel, Binary", 5},
    OptionEntry{"Single Price", 6},
    OptionEntry{"ccTalk", 7},
    OptionEntry{"ICT002", 8},
    OptionEntry{"IMC01", 9},
};

// Shown by position and read back by text, so two entries share code 0.
constexpr std::array kEnable{
    OptionEntry{"Always Enabled", 2},
    OptionEntry{"Active Low Enabled", 0},
    OptionEntry{"Active High Enabled", 0},
};

// Each code equals the number of pulses its option names.
constexpr std::array kPulse{
    OptionEntry{"One pulse", 1},
    OptionEntry{"Two pulses", 2},
    OptionEntry{"Four pulses", 4},
    OptionEntry{"Ten pulses", 10},
};

constexpr std::array kAlarm{
    OptionEntry{"Active Low", 0},
    OptionEntry{"Active High", 32},
};

// Listed out of code order, so position and code differ: position 0 holds code 2.
constexpr std::array kPullback{
    OptionEntry{"MED Security", 2},
    OptionEntry{"HIGH Security", 3},
    OptionEntry{"OFF", 0},
    OptionEntry{"LOW Security", 1},
};

constexpr std::array kVent{
    OptionEntry{"Active Low", 0},
    OptionEntry{"Active High", 16},
};

// The flags of the rule table below, one per column in the order its comment lists.
constexpr bool on = true, off = false;

// vend, pulse, MDB, ISO, scaling/decimal, alarm/enable, pulse/vent, ADU, ccTalk, pulse timing, escrow
constexpr std::array kRules{
    FieldRule{"MDB (NAMA)", on, off, on, on, on, off, off, on, off, off, on},
    FieldRule{"RS232 / USB", on, off, off, off, on, off, off, off, off, off, on},
    FieldRule{"Serial 600 (NISR)", on, off, off, off, on, on, off, off, off, off, on},
    FieldRule{"Pulse", on, on, off, off, off, on, on, off, off, on, off},
    FieldRule{"Single Price", on, off, off, off, off, on, on, off, off, off, on},
    FieldRule{"Parallel", on, off, off, off, off, on, on, off, off, off, on},
    FieldRule{"Parallel, Binary", on, off, off, off, off, on, on, off, off, off, on},
    FieldRule{"ccTalk", on, off, off, off, on, off, off, off, on, off, on},
    FieldRule{"ICT002", on, off, off, off, on, off, off, off, off, off, on},
    FieldRule{nullptr, on, on, on, on, on, on, on, on, on, on, on},
};

}  // namespace

std::span<const OptionEntry> InterfaceOptions() { return kInterface; }
std::span<const OptionEntry> EnableOptions() { return kEnable; }
std::span<const OptionEntry> PulseOptions() { return kPulse; }
std::span<const OptionEntry> AlarmSignalOptions() { return kAlarm; }
std::span<const OptionEntry> PullbackDetectionOptions() { return kPullback; }
std::span<const OptionEntry> VentOptions() { return kVent; }

// Copies the entries, so later changes to the value never touch the static table.
OptionListValue OptionListValue::Of(std::span<const OptionEntry> table)
{
    OptionListValue v;
    v.entries.assign(table.begin(), table.end());
    return v;
}

std::string OptionListValue::HeldText(int32_t code)
{
    return std::to_string(code) + " (as the unit holds it)";
}

std::string OptionListValue::DisplayedText() const
{
    // A held code wins over the position, so the extra held row shows code 7 as "7 (as the unit
    // holds it)".
    if (HeldSelected())
        return HeldText(*held);
    if (selected < 0 || selected >= int(entries.size()))
        return PleaseSelect;
    return entries[size_t(selected)].text;
}

int32_t OptionListValue::SelectedCode() const
{
    if (HeldSelected())
        return *held;
    // An empty or out-of-range selection reads as code 0.
    if (selected < 0 || selected >= int(entries.size()))
        return 0;
    return entries[size_t(selected)].code;
}

// First match wins: in the enable list, code 0 finds "Active Low Enabled" and never "Active High
// Enabled".
int OptionListValue::IndexOfCode(int32_t code) const
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].code == code)
            return int(i);
    return -1;
}

// An unknown code selects the first entry, and an empty list leaves no selection (-1); the held
// code is not changed.
void OptionListValue::SelectCodeOrFirst(int32_t code)
{
    const int i = IndexOfCode(code);
    selected = i >= 0 ? i : (entries.empty() ? -1 : 0);
}

// A listed code clears any held code. An unlisted one is held, and selected points one past the
// last listed entry.
void OptionListValue::SelectCodeOrHeld(int32_t code)
{
    held.reset();
    selected = IndexOfCode(code);
    if (selected < 0) {
        held = code;
        selected = int(entries.size());
    }
}

void OptionListValue::SelectFirstIfNone()
{
    if ((selected < 0 || selected >= Count()) && !entries.empty())
        selected = 0;
}

std::span<const FieldRule> FieldRules() { return kRules; }

// Matches the displayed text exactly. "IMC01", a held code's text or the please-select text find
// no named rule and get the last, all-on rule.
const FieldRule& FieldRuleFor(const std::string& displayedText)
{
    for (const FieldRule& rule : kRules)
        if (rule.text && displayedText == rule.text)
            return rule;
    return kRules.back();
}

}  // namespace kovrin
