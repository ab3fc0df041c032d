// Reading, editing and writing an acceptor's configuration through the main window.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>

#include "app/config/config_file.h"
#include "app/config/screen/form_warning.h"
#include "tests/app/mainwindow/form_main_fixture.h"

namespace kovrin {
namespace {

// Fixture for the configuration screen. Tests that loop over cases call TearDown and then SetUp by
// hand at the end of each pass, so every case starts from a new window, a new emulator and the
// default handlers set here.
class ConfigurationTest : public FormMainTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, so the warning handler installed below replaces
        // whatever handling it leaves in place.
        FormMainTest::SetUp();
        // Unanswered, the warning would wait for a click for ever; a test that meets it
        // unasked fails at once instead.
        SetWarningHandler([](FormWarning& w) {
            ADD_FAILURE() << "the defaults warning was shown";
            // Cancel closes the warning so the failing test carries on instead of hanging; a
            // cancelled warning also leaves nothing sent, as
            // ApplicationDefaultsAreSentOnlyAfterTheWarning checks.
            w.ButtonCancel_Click();
        });
    }

    void TearDown() override
    {
        // Handlers are cleared before the base tear-down, so no callback holding a finished test's
        // locals can run later. The loops that restart the fixture rely on this to begin each case
        // without a previous case's handlers.
        SetWarningHandler(nullptr);
        SetFileDialogHandler(nullptr);
        FormMainTest::TearDown();
    }

    // Started, identified, and the factory read (if any) over.
    void Ready(AcceptorOptions o)
    {
        // The unit is attached before the window is launched, so the first identification can find
        // it.
        Attach(o);
        Launch();
        ASSERT_TRUE(Identified());
        // Only a unit given a factory copy yields a valid factory configuration; without one, this
        // wait would simply run out after 5 s and fail the set-up.
        if (o.factoryCopy) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->State.FactoryConfigValid; }, 5000));
        }
        // Opens the configuration screen; if it stayed hidden the assertion after it fails the
        // set-up.
        form->cmdConfig_Click();
        ASSERT_FALSE(form->frmConfiguration->isHidden());
    }

    void ReadFromAcceptor()
    {
        // The source is forced to defaults first, so only a fresh read can end the wait below; had
        // it stayed ConfigFromAcceptor from an earlier read, the wait would pass at once without
        // any read.
        form->State.ConfigSource = ConfigFromDefaults;
        // Refresh is clicked only once no command is in flight, so the read does not meet another
        // exchange with the unit.
        ASSERT_TRUE(WaitUntilIdle());
        form->cmdRefresh_Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->State.ConfigSource == ConfigFromAcceptor; }, 15000));
        ASSERT_TRUE(Identified()) << "polling found the acceptor again after the port was reopened";
    }

    // Messages are answered as before; each notes whether polling ran while it showed.
    void WatchPollingAtMessages()
    {
        // Reset on each call, since one test body may watch messages in several loop passes.
        pollingAtMessage = false;
        SetMessageHandler([this](const MessageRequest& m) {
            messages.push_back(m);
            // Each message overwrites the flag, so it tells whether polling ran while the latest
            // message was shown.
            pollingAtMessage = form->tmrPoll->isActive();
            // Every message is answered Ok, so no box waits for a click.
            return MsgResult::Ok;
        });
    }
    // Whether the poll timer was active when the last watched message was shown.
    bool pollingAtMessage = false;

    // A unit of `variant` whose ccTalk serial number is the one its serial number gives, as the
    // window derives it: a write of what was read from it changes nothing there.
    static AcceptorOptions HoldingItsCcTalkSerial(int variant)
    {
        // A unit of the given variant with a fixed serial number, whose memory is then altered in
        // its ccTalk serial bytes only.
        AcceptorOptions o;
        o.variant = variant;
        o.serial = "TK12345678X";
        // Starts from the memory the emulator builds for these options, so the copied bytes are
        // the only difference from a fresh unit.
        emulator::Eeprom image = AcceptorEmulator(o).eeprom();
        const uint8_t ccTalkSerial[] = {0x4E, 0x61, 0xBC};  // 12345678
        // The three bytes go at offset 88 on variant 7 and at 112 on any other variant;
        // ASecondUnitOfTheSameModelKeepsItsOwnSerialNumber reads 112 to 114 of a variant 5 unit as
        // the same number.
        std::copy(std::begin(ccTalkSerial), std::end(ccTalkSerial), image.begin() + (variant == 7 ? 88 : 112));
        o.eeprom = image;
        return o;
    }

    // The unit is unplugged and `next` is plugged in on the same port; waits until it is identified
    // and the reading of its factory copy, if it has one, is over.
    void Swap(AcceptorOptions next)
    {
        // Destroying the emulator unplugs the unit; the window must show DISCONNECTED before the
        // next unit is attached, so the two units are never seen as one.
        emu.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label7[0]->text() == "DISCONNECTED"; }, 10000));
        Attach(next);
        // Both conditions are needed: when both units share a variant the variant alone matches at
        // once, and the label makes the wait last until the new unit is found. The longer 20 s
        // allows for a full new identification.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form->State.AcceptorVariant == next.variant && form->Label7[0]->text() == "HARDWARE FOUND"; },
            20000));
        // As in Ready, the factory read is waited for only when the new unit has a factory copy.
        if (next.factoryCopy) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->State.FactoryConfigValid; }, 5000));
        }
    }

    // Send refuses the record shown, of another model than the unit's: it says so and nothing reaches the unit.
    void ExpectSendRefusedAsAnotherModels()
    {
        // The memory is taken before the click so that any write at all shows as a difference at
        // the end.
        const emulator::Eeprom before = emu->eeprom();
        messages.clear();
        ASSERT_TRUE(WaitUntilIdle());
        form->cmdSend_Click();
        // Exactly one message: the refusal, with neither a defaults warning nor a write error
        // besides it.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text,
                  "Read the configuration of the attached note acceptor first: the one shown was of another model.");
        // Letting later polls pass gives any write that had started time to reach the emulator
        // before the write count is checked.
        ASSERT_TRUE(LaterPollsHeard());
        EXPECT_EQ(emu->commandCount(CmdWriteConfiguration), 0);
        EXPECT_EQ(emu->eeprom(), before);
    }

    // Sends, waits out the reboot, and returns the bytes of the acceptor's memory that changed.
    std::set<int> SendAndCompare(const emulator::Eeprom& before)
    {
        // The write count is taken before the send so the check below proves exactly one more
        // write, whatever earlier sends did.
        const int writes = emu->commandCount(CmdWriteConfiguration);
        EXPECT_TRUE(WaitUntilIdle());
        form->cmdSend_Click();
        // This status text shows the write was taken and the reboot wait has begun; on time-out
        // the text actually shown is printed.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return form->frmConfiguration->LabelNaStatusMessage->text() == "Waiting for note acceptor to reboot.";
            },
            15000))
            << form->frmConfiguration->LabelNaStatusMessage->text().toStdString();
        EXPECT_EQ(emu->commandCount(CmdWriteConfiguration), writes + 1);
        // messages is not cleared here, so anything collected since the caller last cleared it
        // counts too; a good send must raise none.
        for (const MessageRequest& m : messages)
            ADD_FAILURE() << "message: " << m.text.toStdString();
        // The reboot wait is ended by hand below only after the emulator has finished rebooting,
        // so the unit answers when polling resumes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !emu->rebooting(); }, 5000));
        // The timer's slot is called directly instead of waiting out its interval; after it the
        // window must hold the record as read from the unit.
        form->TimerCmdResponseDelay_Timer();  // the reboot wait is over
        EXPECT_EQ(form->State.ConfigSource, ConfigFromAcceptor);
        const emulator::Eeprom after = emu->eeprom();
        std::set<int> changed;
        // All 256 bytes are compared and the indices that differ returned; the set is empty when
        // nothing changed, or for instance {12} if only byte 12 did.
        for (int i = 0; i < 256; ++i)
            if (after[size_t(i)] != before[size_t(i)])
                changed.insert(i);
        return changed;
    }
};

TEST_F(ConfigurationTest, ASarnelIsReadEditedAndWrittenBack)
{
    AcceptorOptions o;
    o.variant = 5;
    ASSERT_NO_FATAL_FAILURE(Ready(o));
    ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
    // The scaling field shows bytes 11 and 12 as one number, high byte first: 0x00 and 0xFA show
    // as 250.
    EXPECT_EQ(form->frmConfiguration->txtScaling->text().toInt(), emu->eeprom()[11] * 256 + emu->eeprom()[12]);
    // A first write unchanged: fields the screen derives (the ccTalk serial
    // from the serial number) take their screen values.
    SendAndCompare(emu->eeprom());
    ASSERT_TRUE(Identified());
    // The baseline is taken after the settling write, so the second send's changes come from the
    // edits alone.
    const emulator::Eeprom before = emu->eeprom();

    form->frmConfiguration->txtScaling->setText("250");
    // Vend entry 2 lands at byte 66 on this model, as checked below.
    form->frmConfiguration->txtVend[2]->setText("7");
    const std::set<int> changed = SendAndCompare(before);
    const emulator::Eeprom after = emu->eeprom();
    EXPECT_EQ(after[11], 0x00);
    EXPECT_EQ(after[12], 250);
    EXPECT_EQ(after[66], 7);
    std::set<int> expected;
    // Only those of the three bytes that really differ are expected: if scaling was already 250,
    // bytes 11 and 12 stay the same and are left out.
    for (int i : {11, 12, 66})
        if (before[size_t(i)] != after[size_t(i)])
            expected.insert(i);
    EXPECT_EQ(changed, expected) << "only the edited fields change";
}

TEST_F(ConfigurationTest, ATekraIsWrittenInItsOwnLayout)
{
    AcceptorOptions o;
    o.variant = 7;
    ASSERT_NO_FATAL_FAILURE(Ready(o));
    ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
    // The Tekra's record is 143 bytes long; bytes from 143 on lie outside it and must come through
    // the write untouched, as the last loop checks.
    EXPECT_EQ(form->State.EepromLength, 143);
    SendAndCompare(emu->eeprom());
    ASSERT_TRUE(Identified());
    const emulator::Eeprom before = emu->eeprom();
    form->frmConfiguration->TextPulse[0]->setText("9");  // one byte per channel here
    // Vend entry 23 lands at byte 63 on this model.
    form->frmConfiguration->txtVend[23]->setText("3");
    const std::set<int> changed = SendAndCompare(before);
    const emulator::Eeprom after = emu->eeprom();
    EXPECT_EQ(after[16], 9);
    EXPECT_EQ(after[63], 3);
    // Either byte may already have held the edited value, so each change is checked to be one of
    // the two rather than the set compared whole.
    for (int i : changed)
        EXPECT_TRUE(i == 16 || i == 63) << "byte " << i << " changed";
    // Bytes past the Tekra's record, up to 249, must be exactly as before the write.
    for (int i = 143; i < 250; ++i)
        EXPECT_EQ(after[size_t(i)], before[size_t(i)]);
}

TEST_F(ConfigurationTest, ApplicationDefaultsAreSentOnlyAfterTheWarning)
{
    AcceptorOptions o;
    o.variant = 5;
    o.factoryCopy = false;  // nothing but the application defaults to fall back on
    ASSERT_NO_FATAL_FAILURE(Ready(o));
    // Without a factory copy, the default button falls back on the application's defaults, as the
    // check below requires.
    form->frmConfiguration->cmdDefault_Click();
    EXPECT_EQ(form->State.ConfigSource, ConfigFromDefaults);

    int asked = 0;
    // Replaces the fixture's failing handler: here the warning is expected and cancelled.
    SetWarningHandler([&](FormWarning& w) {
        ++asked;
        w.ButtonCancel_Click();
    });
    form->cmdSend_Click();
    // The warning is shown once for the one send.
    EXPECT_EQ(asked, 1);
    ASSERT_NE(form->frmWarning, nullptr);
    // The warning form stays reachable after it closed and records that it was not accepted.
    EXPECT_EQ(form->frmWarning->WarningAccepted, false);
    // Later polls pass with no write counted, so the cancel sent nothing.
    ASSERT_TRUE(LaterPollsHeard());
    EXPECT_EQ(emu->commandCount(CmdWriteConfiguration), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->tmrPoll->isActive(); }, 5000)) << "polling goes on";

    // The second send accepts the warning; SendAndCompare then demands that the write goes
    // through.
    SetWarningHandler([&](FormWarning& w) {
        ++asked;
        w.ButtonOk_Click();
    });
    ASSERT_TRUE(Identified());
    const emulator::Eeprom before = emu->eeprom();
    SendAndCompare(before);
    // The count covers both sends, so exactly one more warning was shown.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(emu->eeprom()[14], 0x92) << "the defaults' option flags arrived";
}

TEST_F(ConfigurationTest, WhileTheUnitRebootsNothingReplacesTheRecordItWillBeShownAs)
{
    AcceptorOptions o;
    o.variant = 5;
    ASSERT_NO_FATAL_FAILURE(Ready(o));
    ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
    ConfigurationFrame& screen = *form->frmConfiguration;
    // Both buttons are usable before the send, so their disabling below comes from the reboot
    // wait.
    ASSERT_TRUE(screen.cmdDefault->isEnabled());
    ASSERT_TRUE(screen.cmdLoad->isEnabled());
    ASSERT_TRUE(WaitUntilIdle());
    form->cmdSend_Click();
    // The response delay timer running shows the window is waiting out the reboot.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TimerCmdResponseDelay->isActive(); }, 15000));

    EXPECT_FALSE(screen.cmdDefault->isEnabled());
    EXPECT_FALSE(screen.cmdLoad->isEnabled());
    int dialogs = 0;
    // Counts the file dialogs opened; none may open while Load is disabled.
    SetFileDialogHandler([&](const FileDialogRequest&) {
        ++dialogs;
        return std::optional<QString>();
    });
    // click() does nothing on a disabled button, unlike calling the slot, so these clicks check
    // that the buttons really are disabled; the record must stay the one read from the unit.
    screen.cmdDefault->click();
    screen.cmdLoad->click();
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(form->State.ConfigSource, ConfigFromAcceptor);

    // Ending the wait must not replace the record either, and must make both buttons usable again.
    form->TimerCmdResponseDelay_Timer();  // the wait is over
    EXPECT_EQ(form->State.ConfigSource, ConfigFromAcceptor);
    EXPECT_TRUE(screen.cmdDefault->isEnabled());
    EXPECT_TRUE(screen.cmdLoad->isEnabled());
    // No message was expected through the whole send and wait.
    for (const MessageRequest& m : messages)
        ADD_FAILURE() << "message: " << m.text.toStdString();
}

TEST_F(ConfigurationTest, AFileSavedIsLoadedBackAndABadOneIsRefused)
{
    AcceptorOptions o;
    o.variant = 9;
    ASSERT_NO_FATAL_FAILURE(Ready(o));
    ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
    const QString path = dir + "/bench.tyx";
    int dialogs = 0;
    // The dialog answers the path only on its first call and cancels every later one, so a second
    // dialog in one action gets no file.
    SetFileDialogHandler([&](const FileDialogRequest&) -> std::optional<QString> {
        return dialogs++ == 0 ? std::optional<QString>(path) : std::nullopt;
    });
    form->frmConfiguration->cmdSave_Click();
    ASSERT_TRUE(QFile::exists(path));
    // A saved file is 601 bytes; the file refused below is one byte short.
    EXPECT_EQ(QFile(path).size(), 601);
    const EepromRecord saved = form->State.CurrentRecord;

    // The record is reset to defaults and its scaling factor altered, so a load that did nothing
    // would leave a record unequal to the one saved.
    form->State.LoadEepromDefaults(form->State.CurrentRecord);
    form->State.CurrentRecord.ScalingFactor = 1;
    // Resetting the counter lets the dialog offer the path once more.
    dialogs = 0;
    form->frmConfiguration->cmdLoad_Click();
    EXPECT_EQ(form->State.CurrentRecord, saved);
    EXPECT_EQ(form->State.ConfigSource, ConfigFromFile);

    QFile bad(dir + "/short.tyx");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // 600 zero bytes, one fewer than a saved file holds.
    bad.write(QByteArray(600, '\0'));
    bad.close();
    messages.clear();
    SetFileDialogHandler([&](const FileDialogRequest&) -> std::optional<QString> {
        return dialogs++ == 0 ? std::optional<QString>(bad.fileName()) : std::nullopt;
    });
    // Reset after installing the new handler, so the bad file is offered on the next dialog.
    dialogs = 0;
    form->frmConfiguration->cmdLoad_Click();
    EXPECT_EQ(form->State.CurrentRecord, saved) << "a refused file changes nothing";
    ASSERT_FALSE(messages.empty());
    // The refusal names the file that was refused.
    EXPECT_TRUE(messages[0].text.contains("short.tyx"));
}

TEST_F(ConfigurationTest, AcceptorsWithoutALayoutAreRefused)
{
    AcceptorOptions o;
    // The window has no layout for variant 4: neither refresh nor send may reach the unit.
    o.variant = 4;
    ASSERT_NO_FATAL_FAILURE(Ready(o));
    messages.clear();
    form->cmdRefresh_Click();
    form->cmdSend_Click();
    // One message for each refused click, refresh and send.
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_TRUE(LaterPollsHeard());
    EXPECT_EQ(emu->commandCount(CmdReadConfiguration), 0);
    EXPECT_EQ(emu->commandCount(CmdWriteConfiguration), 0);
}

// The audit counters a write leaves on a Sarnel are the ones it counted, whatever the record held.
TEST_F(ConfigurationTest, AWriteKeepsTheUnitsOwnAuditCounters)
{
    // One way of making the record sent differ from the counters the unit holds at the time of the
    // write.
    struct Case {
        const char* name;
        std::function<void()> prepare;  // after the unit was read
    };
    const Case cases[] = {
        {"notes counted after the read", [this] { emu->stackNotes(7); }},
        {"application defaults",
         [this] {
             // With no factory copy in the options, these defaults are the application's.
             form->frmConfiguration->cmdDefault_Click();
             ASSERT_EQ(form->State.ConfigSource, ConfigFromDefaults);
             // The defaults warning is expected in this case and accepted, so the send goes
             // through.
             SetWarningHandler([](FormWarning& w) { w.ButtonOk_Click(); });
         }},
        {"another unit's file",
         [this] {
             EepromRecord other = form->State.CurrentRecord;
             // Every counter byte gets the same value, and the assertion after the load proves the
             // record now holds the file's counters.
             other.AuditCounters.fill(0x5A);
             const QString path = dir + "/other.tyx";
             // The assertion takes an empty result as a successful write.
             ASSERT_EQ(WriteConfigFile(path.toStdString(), other), "");
             // The path is captured by value, as the handler is called later from the load below.
             SetFileDialogHandler([path](const FileDialogRequest&) -> std::optional<QString> { return path; });
             form->frmConfiguration->cmdLoad_Click();
             ASSERT_EQ(form->State.ConfigSource, ConfigFromFile);
             ASSERT_EQ(form->State.CurrentRecord.AuditCounters[0], 0x5A);
         }},
    };
    // Each pass ends with TearDown and SetUp, so the next case starts with a new window, emulator
    // and handlers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        AcceptorOptions o;
        o.variant = 5;
        o.factoryCopy = false;  // "defaults" are the application's
        // Each counter gets its own non-zero value, so one taken from the record instead of the
        // unit would show.
        o.audit.stacked = 1000;
        o.audit.motorStarts = 2000;
        o.audit.daysSince2010 = 4000;
        ASSERT_NO_FATAL_FAILURE(Ready(o));
        ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
        // prepare runs after the read, so whatever it changes lies between the read and the write.
        c.prepare();
        // Taken after prepare: in the first case this includes the notes stacked after the read.
        const emulator::AuditCounters counted = emu->auditCounters();
        form->frmConfiguration->txtScaling->setText("250");
        SendAndCompare(emu->eeprom());
        const emulator::Eeprom after = emu->eeprom();
        // Bytes 143 to 162 hold the packed audit counters; the stacked count there must be the one
        // the unit counted, not the record's.
        EXPECT_EQ(emulator::unpackAuditCounters(std::vector<uint8_t>(after.begin() + 143, after.begin() + 163)).stacked,
                  counted.stacked);
        EXPECT_EQ(emu->auditCounters().motorStarts, counted.motorStarts);
        EXPECT_EQ(emu->auditCounters().daysSince2010, counted.daysSince2010);
        // Bytes 11 and 12 still take the edit, so only the counters come from the unit.
        EXPECT_EQ(after[12], 250) << "the edited field is sent as edited";
        const auto& held = form->State.CurrentRecord.AuditCounters;
        // After the write the window's record holds the unit's counter bytes, not those of the
        // file or the defaults.
        EXPECT_TRUE(std::equal(after.begin() + 143, after.begin() + 163, held.begin()))
            << "the record holds what the unit holds";
        TearDown();
        SetUp();
    }
}

TEST_F(ConfigurationTest, AWriteWhoseCountersCannotBeReadSendsNothing)
{
    emulator::Fault noReply;
    noReply.kind = emulator::FaultKind::NoReply;
    emulator::Fault shortReply;
    shortReply.kind = emulator::FaultKind::ShortData;
    // The reply keeps only 20 of its data bytes.
    shortReply.dataKept = 20;
    for (const emulator::Fault& fault : {noReply, shortReply}) {
        // The fault kind is traced as a number.
        SCOPED_TRACE(int(fault.kind));
        messages.clear();
        AcceptorOptions o;
        o.variant = 5;
        ASSERT_NO_FATAL_FAILURE(Ready(o));
        ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
        const emulator::Eeprom before = emu->eeprom();
        const int reads = emu->commandCount(CmdReadConfiguration);
        form->frmConfiguration->txtScaling->setText("250");
        // Only the next configuration read fails: the send reads the counters first and gets the
        // fault, so no write may follow.
        emu->failNextReplies(CmdReadConfiguration, fault);
        WatchPollingAtMessages();
        form->cmdSend_Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 15000));
        EXPECT_EQ(messages[0].text,
                  "The note acceptor did not report its audit counters, so its configuration was not written. "
                  "Nothing was sent.");
        // The message comes while polling still runs.
        EXPECT_TRUE(pollingAtMessage);
        // Exactly one read was attempted before giving up, with no retry.
        EXPECT_EQ(emu->commandCount(CmdReadConfiguration), reads + 1);
        EXPECT_EQ(emu->commandCount(CmdWriteConfiguration), 0);
        EXPECT_EQ(emu->eeprom(), before);
        // The send button stays usable for another attempt.
        EXPECT_TRUE(form->frmConfiguration->cmdSend[5]->isEnabled());
        ASSERT_TRUE(Identified());
        TearDown();
        SetUp();
    }
}

TEST_F(ConfigurationTest, AnUneditedWriteKeepsTheOptionBitsNoControlShows)
{
    // Each pass restarts the fixture, and both layouts are covered.
    for (int variant : {7, 5}) {
        SCOPED_TRACE(variant);
        messages.clear();
        AcceptorOptions o;
        o.variant = variant;
        emulator::Eeprom image = AcceptorEmulator(o).eeprom();
        // The unit's memory is built first and then has extra bits set, so the read meets bits the
        // screen cannot show.
        image[14] |= 0x01 | 0x04 | 0x40;  // the unit's option byte, with bits the screen has no control for
        image[15] |= 0x04 | 0x08;         // and its signal byte
        o.eeprom = image;
        ASSERT_NO_FATAL_FAILURE(Ready(o));
        ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
        // Other bytes may change here; only the option and signal bytes must not.
        const std::set<int> changed = SendAndCompare(emu->eeprom());
        EXPECT_FALSE(changed.count(14) || changed.count(15)) << "the option and signal bytes changed";
        // Each must equal the image's byte, the bits with no control included.
        EXPECT_EQ(emu->eeprom()[14], image[14]);
        EXPECT_EQ(emu->eeprom()[15], image[15]);
        TearDown();
        SetUp();
    }
}

TEST_F(ConfigurationTest, AWriteTheAcceptorNeverConfirmsIsReported)
{
    AcceptorOptions o;
    o.variant = 7;
    ASSERT_NO_FATAL_FAILURE(Ready(o));
    ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
    emulator::Fault noReply;
    noReply.kind = emulator::FaultKind::NoReply;
    // The write goes unanswered.
    emu->failNextReplies(CmdWriteConfiguration, noReply);
    WatchPollingAtMessages();
    ASSERT_TRUE(WaitUntilIdle());
    form->cmdSend_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 15000));
    // The same text must be the message and the status line, and must still be the status after
    // the next identification.
    const QString said = "The acceptor did not confirm the configuration write: it may not hold the new settings.";
    EXPECT_EQ(messages[0].text, said);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(pollingAtMessage);
    EXPECT_EQ(form->frmConfiguration->LabelNaStatusMessage->text(), said);
    // No write is left pending after the failure.
    EXPECT_FALSE(form->Session.State().ConfigWritePending);
    // One write, with no retry.
    EXPECT_EQ(emu->commandCount(CmdWriteConfiguration), 1);
    EXPECT_TRUE(form->frmConfiguration->cmdSend[7]->isEnabled());
    ASSERT_TRUE(Identified()) << "the next identification is taken as one, not as the end of a write";
    EXPECT_EQ(form->frmConfiguration->LabelNaStatusMessage->text(), said);
}

TEST_F(ConfigurationTest, AShortConfigurationReplyKeepsTheLinkWatched)
{
    AcceptorOptions o;
    o.variant = 5;
    ASSERT_NO_FATAL_FAILURE(Ready(o));
    emulator::Fault shortReply;
    shortReply.kind = emulator::FaultKind::ShortData;
    shortReply.dataKept = 20;
    // The next configuration read keeps only 20 bytes; the message must give 20 of 176.
    emu->failNextReplies(CmdReadConfiguration, shortReply);
    // The record from before the refresh must come through the short reply unchanged.
    const EepromRecord before = form->State.CurrentRecord;
    WatchPollingAtMessages();
    form->cmdRefresh_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.empty(); }, 5000));
    EXPECT_EQ(messages[0].text, "The acceptor sent 20 of the 176 bytes of its configuration; nothing was changed.");
    EXPECT_TRUE(pollingAtMessage) << "polls go on while the box is open";
    EXPECT_EQ(form->State.CurrentRecord, before);
}

// A configuration read from one model is never written into another: the window holds none of the
// unit that answered until one is read, loaded or reset for it, and defaults are then its own.
TEST_F(ConfigurationTest, ARecordReadFromOneModelIsNeverWrittenIntoAnother)
{
    AcceptorOptions sarnel;
    sarnel.variant = 5;
    ASSERT_NO_FATAL_FAILURE(Ready(sarnel));
    ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
    // The Sarnel is swapped for a Tekra whose ccTalk serial already matches its serial, so a write
    // of its own factory record changes nothing.
    ASSERT_NO_FATAL_FAILURE(Swap(HoldingItsCcTalkSerial(7)));
    const ConfigurationFrame& screen = *form->frmConfiguration;
    EXPECT_EQ(screen.LabelNaStatusMessage->text(),
              "Warning!  No configuration of the attached note acceptor loaded: the one shown was of another model.");

    // The Tekra's memory before anything is tried; the final send is compared with it.
    const emulator::Eeprom before = emu->eeprom();
    ASSERT_NO_FATAL_FAILURE(ExpectSendRefusedAsAnotherModels());

    messages.clear();
    form->frmConfiguration->cmdDefault_Click();
    // Defaults now come from the Tekra's own factory record, of variant 7, not from the Sarnel's.
    EXPECT_EQ(form->State.ConfigSource, ConfigFromFactory);
    EXPECT_EQ(form->State.CurrentRecord.VariantCode, 7);
    // Empty: the Tekra's factory values are what its memory holds.
    EXPECT_EQ(SendAndCompare(before), std::set<int>{}) << "the Tekra's own factory values are what it holds";
}

// A file of another model loaded while the cable is out is checked against the unit last identified;
// one loaded before any unit answered is not sent to the unit that answers.
TEST_F(ConfigurationTest, AFileOfAnotherModelNeverReachesTheUnitThatAnswersAfterIt)
{
    // The test's folder is new after each start: the file is written into it, and offered once.
    int dialogs = 0;
    // TearDown clears the dialog handler and SetUp gives a new folder, so the file and handler are
    // made again after the restart.
    const auto offerTekraFile = [&] {
        EepromRecord tekraRecord;
        // The application's defaults for variant 7 give a Tekra record.
        ASSERT_TRUE(LoadEepromDefaults(tekraRecord, 7));
        const QString path = dir + "/tekra.tyx";
        ASSERT_EQ(WriteConfigFile(path.toStdString(), tekraRecord), "");
        dialogs = 0;
        // The counter is captured by reference, so resetting it in the test body offers the file
        // again; the path is captured by value.
        SetFileDialogHandler([&dialogs, path](const FileDialogRequest&) -> std::optional<QString> {
            return dialogs++ == 0 ? std::optional<QString>(path) : std::nullopt;
        });
    };
    ASSERT_NO_FATAL_FAILURE(offerTekraFile());

    // The Sarnel's cable is out.
    AcceptorOptions sarnel;
    sarnel.variant = 5;
    ASSERT_NO_FATAL_FAILURE(Ready(sarnel));
    ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
    // Unplugging keeps the emulator, unlike Swap which destroys it, so the same unit can come
    // back.
    emu->setUnplugged(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label7[0]->text() == "DISCONNECTED"; }, 10000));
    messages.clear();
    // The Tekra file is checked against the Sarnel last identified and refused, leaving the record
    // of variant 5.
    form->frmConfiguration->cmdLoad_Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Config file does not match the note acceptor last attached.");
    EXPECT_EQ(form->State.CurrentRecord.VariantCode, 5);
    emu->setUnplugged(false);
    // A longer wait, as the unit must be found again after being unplugged.
    ASSERT_TRUE(Identified(20000));
    EXPECT_EQ(form->State.ConfigSource, ConfigFromAcceptor) << "the same unit keeps the record read from it";
    // A restart, so the second part begins with no unit ever identified.
    TearDown();
    SetUp();

    // No unit has answered yet.
    Launch();
    ASSERT_NO_FATAL_FAILURE(offerTekraFile());
    form->cmdConfig_Click();
    form->frmConfiguration->cmdLoad_Click();
    ASSERT_EQ(form->State.ConfigSource, ConfigFromFile);
    // The Sarnel is attached only after the Tekra file was loaded.
    Attach(sarnel);
    ASSERT_TRUE(Identified(20000));
    // Once the Sarnel is identified, the loaded record counts as of another model.
    EXPECT_EQ(form->State.ConfigSource, ConfigOfAnotherModel);
    ASSERT_NO_FATAL_FAILURE(ExpectSendRefusedAsAnotherModels());
}

// A record read from one unit, or a file saved from it, sent to a second unit of the same model
// leaves that unit its own serial number, and the ccTalk serial number made of it.
TEST_F(ConfigurationTest, ASecondUnitOfTheSameModelKeepsItsOwnSerialNumber)
{
    // Each pass restarts the fixture at its end, and both sources are covered.
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "read record");
        messages.clear();
        AcceptorOptions first;
        first.variant = 5;
        first.serial = "AB10000001X";
        ASSERT_NO_FATAL_FAILURE(Ready(first));
        ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
        const QString path = dir + "/first.tyx";
        int dialogs = 0;
        SetFileDialogHandler([&](const FileDialogRequest&) -> std::optional<QString> {
            return dialogs++ == 0 ? std::optional<QString>(path) : std::nullopt;
        });
        if (fromFile) {
            // Saved only in the file pass; the other pass sends what the window already holds.
            form->frmConfiguration->cmdSave_Click();
            ASSERT_TRUE(QFile::exists(path));
        }

        // A copy of the first unit's options with only the serial number changed.
        AcceptorOptions second = first;
        second.serial = "CD10000002Y";
        ASSERT_NO_FATAL_FAILURE(Swap(second));
        if (fromFile) {
            // The counter is reset so the saved file is offered again.
            dialogs = 0;
            form->frmConfiguration->cmdLoad_Click();
            ASSERT_EQ(form->State.ConfigSource, ConfigFromFile);
        } else {
            ASSERT_EQ(form->State.ConfigSource, ConfigFromAcceptor) << "a unit of the same model keeps the record";
        }
        // Only the serial bytes are checked below, not which bytes changed.
        SendAndCompare(emu->eeprom());
        const emulator::Eeprom after = emu->eeprom();
        // Bytes 132 to 142 hold the serial text, which must be the second unit's.
        EXPECT_EQ(std::string(after.begin() + 132, after.begin() + 143), "CD10000002Y");
        // Three bytes from 112, least significant first, make the ccTalk serial: 10000002, the
        // digits of the second unit's serial, not the first's 10000001.
        EXPECT_EQ(after[112] | after[113] << 8 | after[114] << 16, 10000002);
        TearDown();
        SetUp();
    }
}

// What the owner did not change stays as the unit holds it: a pulse count no entry names, and both
// enable bits, of which the screen shows one entry.
TEST_F(ConfigurationTest, AUnitReadAndSentBackUneditedKeepsEveryByte)
{
    for (const int variant : {7, 5}) {
        SCOPED_TRACE(variant);
        messages.clear();
        // The ccTalk serial already matches, so no derived field has to change.
        AcceptorOptions o = HoldingItsCcTalkSerial(variant);
        emulator::Eeprom& image = *o.eeprom;
        image[8] = 3;       // three pulses per unit
        image[14] |= 0x02;  // always enabled
        image[15] |= 0x40;  // and active high
        ASSERT_NO_FATAL_FAILURE(Ready(o));
        ASSERT_NO_FATAL_FAILURE(ReadFromAcceptor());
        // A pulse count no list entry names is offered as the unit holds it.
        EXPECT_EQ(form->frmConfiguration->lstPulse->currentText(), "3 (as the unit holds it)");
        EXPECT_EQ(form->frmConfiguration->lstEnable->currentText(), "Always Enabled");
        // Empty: not one byte differs after the unedited write.
        EXPECT_EQ(SendAndCompare(emu->eeprom()), std::set<int>{});
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace kovrin
