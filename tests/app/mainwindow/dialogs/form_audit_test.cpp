/*
 * Tests the audit window: its captions and accessible names, and how ShowAudit fills its nine
 * boxes from the state's record by variant, config source and revision. It also covers how
 * FillFromReply fills the boxes from a 0x35 reply. Hiding the window through Form_Deactivate or by
 * activating another window keeps it loaded with its values. Cancel or Unload empties it, and a
 * reply to an unloaded window loads it without showing it. The fixture uses the US English locale
 * so dates read month first.
 */
#include "app/mainwindow/form_audit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <gtest/gtest.h>

#include "tests/support/accessibility_check.h"
#include "tests/support/audit_frames.h"

namespace kovrin {
namespace {

using test::ReplyFrame;

class FormAuditTest : public ::testing::Test {
protected:
    FormAudit form;
    ProgramState state;

    void SetUp() override
    {
        // Dates are formatted by locale; US English gives month-first forms such as 1/1/10.
        form.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        // Variant 7 unless a test changes it; its boxes are filled from a reply, not from the
        // record.
        state.AcceptorVariant = 7;
    }

    // A 0x35 reply whose packed block holds motorStarts in its first 20 bits and zeros elsewhere;
    // 20 bits hold at most 1048575.
    static Bytes PackedReply(uint32_t motorStarts)
    {
        test::Block b{};
        test::PutBits(b, 0, 20, motorStarts);
        return ReplyFrame(0x35, {b.begin(), b.end()});
    }
};

TEST_F(FormAuditTest, CaptionsLabelsAndAccessibleNames)
{
    EXPECT_EQ(form.windowTitle(), "Audit Data");
    EXPECT_EQ(form.CancelButton->text(), "Cancel");
    EXPECT_EQ(form.OKButton->text(), "Change");
    const std::pair<QLineEdit*, const char*> boxes[] = {
        {form.txtPreEscrows, "PRE-ESCROWS"}, {form.txtJams, "JAMS"},       {form.txtReturns, "RETURNED"},
        {form.txtTimestamp, "TIMESTAMP"},    {form.txtPowerUp, "POWER UP"}, {form.txtCheats, "CHEATS"},
        {form.txtRejects, "REJECTED"},       {form.txtStacked, "STACKED"},  {form.txtMotStarts, "MOTOR STARTS"},
    };
    // Each box must be named by its caption and have a label with that text as its buddy, so the
    // caption is heard and the label's mnemonic reaches the box.
    for (const auto& [box, caption] : boxes) {
        EXPECT_EQ(box->accessibleName(), caption);
        bool labelled = false;
        for (QLabel* l : form.findChildren<QLabel*>())
            labelled = labelled || (l->buddy() == box && l->text() == caption);
        EXPECT_TRUE(labelled) << caption;
    }
    // Every other child widget needs a non-empty accessible name.
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (w != form.lblAuditNote) {  // heard as the note it shows
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
    for (const QString& p : test::AccessibilityProblems(&form))
        ADD_FAILURE() << p.toStdString();
}

TEST_F(FormAuditTest, VariantSevenShowsEmptyBoxesUntilTheReply)
{
    form.ShowAudit(state, "0017");
    EXPECT_TRUE(form.isVisible());
    // Showing fills nothing for variant 7: the boxes stay empty and no note appears.
    EXPECT_EQ(form.BoxTexts(), AuditBoxTexts{});
    EXPECT_FALSE(form.lblAuditNote->isVisible());
    // The largest 20-bit count shows in full; all-zero timestamp bits read as day zero, 1/1/10.
    form.FillFromReply(PackedReply(1048575), state, "0017");
    EXPECT_EQ(form.txtMotStarts->text(), "1048575");
    EXPECT_EQ(form.txtTimestamp->text(), "1/1/10");
}

TEST_F(FormAuditTest, OlderReplyShowsUnsignedCountersAndNotAvailable)
{
    form.ShowAudit(state, "0016");
    // Counters read unsigned, so 0xFFFFFFFF shows as 4294967295, not -1; the date fields year 10,
    // June 30, 23:59 show as 06/30/10 23:59, and jams show N/A.
    form.FillFromReply(ReplyFrame(0x35, test::OlderReplyData({10, 6, 30, 23, 59}, {0xFFFFFFFF, 2, 3, 4, 5})),
                       state, "0016");
    EXPECT_EQ(form.txtMotStarts->text(), "4294967295");
    EXPECT_EQ(form.txtTimestamp->text(), "06/30/10 23:59");
    EXPECT_EQ(form.txtJams->text(), "N/A");
}

TEST_F(FormAuditTest, ShortReplyLeavesTheBoxesAsTheyWere)
{
    form.FillFromReply(PackedReply(42), state, "0017");
    Bytes shortFrame = PackedReply(7);
    // Cut to 20 bytes, the reply is ignored and the earlier 42 stays.
    shortFrame.resize(20);
    form.FillFromReply(shortFrame, state, "0017");
    EXPECT_EQ(form.txtMotStarts->text(), "42");
}

TEST_F(FormAuditTest, VariantFiveShowsTheRecordOnlyWhenReadFromTheAcceptor)
{
    state.AcceptorVariant = 5;
    state.CurrentRecord.AuditCounters[0] = 0x39;  // 57 motor starts
    state.CurrentRecord.AuditCounters[18] = 0x10;  // bit 148: one day
    state.ConfigSource = ConfigFromAcceptor;
    // Variant 5 fills from the state's record, not a reply, and only when that record was read
    // from the acceptor.
    form.ShowAudit(state, "0043");
    EXPECT_EQ(form.txtMotStarts->text(), "57");
    EXPECT_EQ(form.txtTimestamp->text(), "1/2/10");
    EXPECT_FALSE(form.lblAuditNote->isVisible());

    // Cancel unloads the window, so the loop starts from an unloaded window.
    form.CancelButton->click();
    for (int32_t source : {ConfigFromDefaults, ConfigFromFile, ConfigFromFactory}) {
        state.ConfigSource = source;
        form.ShowAudit(state, "0043");
        // Defaults, a file or the factory record are not the unit's counters, so the boxes stay
        // empty and the note explains why.
        EXPECT_EQ(form.BoxTexts(), AuditBoxTexts{}) << source;
        EXPECT_TRUE(form.lblAuditNote->isVisible());
        EXPECT_EQ(form.lblAuditNote->text(), AuditNotReadText);
        EXPECT_EQ(test::HeardName(form.lblAuditNote), AuditNotReadText);
        EXPECT_EQ(test::HeardDescription(form.lblAuditNote), "Audit note");
        // Unloaded between sources so no values or note carry over to the next round.
        form.Unload();
    }
}

TEST_F(FormAuditTest, OpenedBeforeTheReadAndAgainAfterItShowsTheCountersLastRead)
{
    state.AcceptorVariant = 5;
    state.ConfigSource = ConfigFromDefaults;
    form.ShowAudit(state, "0043");
    ASSERT_TRUE(form.lblAuditNote->isVisible());
    form.Form_Deactivate();  // hidden, still loaded

    state.CurrentRecord.AuditCounters[0] = 0x39;  // 57 motor starts
    state.ConfigSource = ConfigFromAcceptor;
    // A read from the acceptor replaces the note with its counters.
    form.ShowAudit(state, "0043");
    EXPECT_EQ(form.txtMotStarts->text(), "57");
    EXPECT_FALSE(form.lblAuditNote->isVisible());

    // Defaults loaded into the editor afterwards are not the unit's counters: the last ones read stay.
    form.Form_Deactivate();
    state.CurrentRecord.AuditCounters.fill(0);
    state.ConfigSource = ConfigFromDefaults;
    form.ShowAudit(state, "0043");
    EXPECT_EQ(form.txtMotStarts->text(), "57");
    EXPECT_FALSE(form.lblAuditNote->isVisible());

    // A newer read replaces them.
    form.Form_Deactivate();
    state.CurrentRecord.AuditCounters[0] = 0x3A;
    state.ConfigSource = ConfigFromAcceptor;
    form.ShowAudit(state, "0043");
    EXPECT_EQ(form.txtMotStarts->text(), "58");
}

TEST_F(FormAuditTest, VariantFiveOlderFirmwareLeavesThreeBoxesEmpty)
{
    state.AcceptorVariant = 5;
    state.ConfigSource = ConfigFromAcceptor;
    // For revision 0042 the five bytes at 15 to 19 read as month, day, year, hour and minute, and
    // motor starts come from byte 2.
    const uint8_t stamp[5] = {1, 31, 11, 8, 30};
    std::copy(std::begin(stamp), std::end(stamp), state.CurrentRecord.AuditCounters.begin() + 15);
    state.CurrentRecord.AuditCounters[2] = 5;
    form.ShowAudit(state, "0042");
    EXPECT_EQ(form.txtTimestamp->text(), "01/31/11 08:30");
    EXPECT_EQ(form.txtMotStarts->text(), "5");
    // These three boxes are left empty for this revision.
    EXPECT_TRUE(form.txtPreEscrows->text().isEmpty());
    EXPECT_TRUE(form.txtReturns->text().isEmpty());
    EXPECT_TRUE(form.txtJams->text().isEmpty());
}

TEST_F(FormAuditTest, OtherVariantsGetAnEmptyWindow)
{
    state.AcceptorVariant = 6;
    state.ConfigSource = ConfigFromAcceptor;
    // Every byte is set and the record comes from the acceptor, yet variant 6 gets neither values
    // nor the note.
    state.CurrentRecord.AuditCounters.fill(0xFF);
    form.ShowAudit(state, "0043");
    EXPECT_EQ(form.BoxTexts(), AuditBoxTexts{});
    EXPECT_FALSE(form.lblAuditNote->isVisible());
}

TEST_F(FormAuditTest, HiddenWindowKeepsItsValuesAndCancelUnloadsIt)
{
    form.ShowAudit(state, "0017");
    form.FillFromReply(PackedReply(99), state, "0017");
    // Hidden but still loaded, so showing it again keeps the reply's values.
    form.Form_Deactivate();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.IsLoaded());
    form.ShowAudit(state, "0017");
    EXPECT_EQ(form.txtMotStarts->text(), "99");

    // Cancel both hides and unloads, which clears the boxes.
    form.CancelButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.IsLoaded());
    EXPECT_TRUE(form.txtMotStarts->text().isEmpty());
}

TEST_F(FormAuditTest, ReplyToAnUnloadedWindowLoadsItWithoutShowing)
{
    state.AcceptorVariant = 5;
    state.ConfigSource = ConfigFromDefaults;
    // The reply fills the boxes even though this variant and source would leave them empty on a
    // fresh show.
    form.FillFromReply(PackedReply(3), state, "0017");
    EXPECT_TRUE(form.IsLoaded());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.txtMotStarts->text(), "3");
    // Loaded already: showing it does not load it again.
    form.ShowAudit(state, "0017");
    // A fresh load with variant 5 and defaults would show empty boxes and the note, so the
    // surviving 3 shows that no reload happened.
    EXPECT_EQ(form.txtMotStarts->text(), "3");
}

TEST_F(FormAuditTest, HidesWhenAnotherProgramWindowIsActivated)
{
    QWidget other;
    other.show();
    form.ShowAudit(state, "0017");
    // The audit window is made active first, so the later switch is a real change of active
    // window.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(form.isActiveWindow());
    // Activating another program window hides the audit window but keeps it loaded, as
    // Form_Deactivate does.
    QApplication::setActiveWindow(&other);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.IsLoaded());
}

TEST(FormAuditDefaultTest, OneWindowForTheRun)
{
    // Default() returns the same window on every call.
    EXPECT_EQ(&FormAudit::Default(), &FormAudit::Default());
}

}  // namespace
}  // namespace kovrin
