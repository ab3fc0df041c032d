// The main window against the emulated acceptor on a pseudo-terminal.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/core/hex_digits.h"
#include "tests/app/mainwindow/form_main_fixture.h"
#include "tests/support/reply_frame.h"

namespace kovrin {
namespace {

// A variant 5 acceptor with a fixed serial is launched, and identification must carry the model
// name, window title and serial into the main window, the configuration form and the session
// state, all without raising a message box.
TEST_F(FormMainTest, IdentifiesASarnelAndReadsItsFactoryCopy)
{
    AcceptorOptions o;
    o.variant = 5;
    o.serial = "12345678901";
    Attach(o);
    Launch();
    ASSERT_TRUE(Identified());
    EXPECT_EQ(form->Label6[4]->text(), "Tyx Sarnel");
    EXPECT_EQ(form->windowTitle(), "Kovrin-Tyx Sarnel");
    EXPECT_EQ(form->Label6[8]->text(), "12345678901");
    EXPECT_EQ(form->frmConfiguration->txtSerial->text(), "12345678901");
    EXPECT_EQ(form->frmConfiguration->lblCMachine->text(), "Tyx Sarnel");
    // Only the length of this label is checked, so its contents are left free.
    EXPECT_EQ(form->Label6[7]->text().size(), 4);
    // Variant 5 is expected to be reached at frame address 4; the address-change test below relies
    // on the same fact.
    EXPECT_EQ(form->Session.State().FrameAddress, 4);
    EXPECT_EQ(form->State.CurrentRecord.VariantCode, 5);
    EXPECT_TRUE(messages.empty());

    // The calibration status is filled in some time after identification, so the test waits for
    // it, with a 5 second limit, instead of reading it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->LabelCalibrationStatus->text() == "Unit Calibrated"; }, 5000));
    EXPECT_EQ(form->State.FactoryConfigValid, true);
    const EepromRecord& factory = form->State.FactoryRecord;
    // The revision labels are compared with ByteToHex of the decoded factory record. The expected
    // text therefore follows whatever the emulator stored rather than fixed strings.
    EXPECT_EQ(form->LabelFwSetupRevision->text(), QString::fromStdString(ByteToHex(factory.SetupRevision)));
    EXPECT_EQ(form->frmConfiguration->LabelEeCalRevision->text(),
              QString::fromStdString(ByteToHex(factory.CalibrationRevision)));
    EXPECT_EQ(form->State.FactoryRecord.VariantCode, 5) << "the factory copy decodes in the acceptor's layout";

    // Only the send button of the identified variant, index 5, is shown and enabled, while the
    // slot 0 button stays hidden.
    EXPECT_FALSE(form->frmConfiguration->cmdSend[5]->isHidden());
    EXPECT_TRUE(form->frmConfiguration->cmdSend[5]->isEnabled());
    EXPECT_TRUE(form->frmConfiguration->cmdSend[0]->isHidden());
    EXPECT_FALSE(form->frmConfiguration->cmdRefresh[5]->isHidden());
    // pictureVariant is a dynamic property read back as an int, and here it matches the variant
    // code.
    EXPECT_EQ(form->ImageNoteAcceptor->property("pictureVariant").toInt(), 5);
}

// A variant 7 unit built uncalibrated must show its own checkboxes and report that it is not
// calibrated, in red.
TEST_F(FormMainTest, IdentifiesATekraAndItsVariantControls)
{
    AcceptorOptions o;
    o.variant = 7;
    o.calibrated = false;
    Attach(o);
    Launch();
    ASSERT_TRUE(Identified());
    EXPECT_EQ(form->Label6[4]->text(), "Tyx Tekra");
    // The serial is not set in the options here, so only its length of 11 characters is checked.
    EXPECT_EQ(form->Label6[8]->text().size(), 11);
    EXPECT_FALSE(form->frmConfiguration->chkBill_Hold->isHidden());
    EXPECT_FALSE(form->frmConfiguration->chkCCTalk->isHidden());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form->LabelCalibrationStatus->text() == "Unit Not Calibrated"; }, 5000));
    // The colour is compared exactly, as pure red on the WindowText role.
    EXPECT_EQ(form->LabelCalibrationStatus->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

// Unit state 0x99 shows program mode with a blank serial and acceptor code 0. Moving the emulator
// to state 3 then gives a restricted unit, code 3, and a serial that is filled in.
TEST_F(FormMainTest, ShowsProgramModeAndRestrictedUnits)
{
    AcceptorOptions o;
    o.variant = 9;
    o.unitState = 0x99;
    Attach(o);
    Launch();
    ASSERT_TRUE(Identified());
    EXPECT_EQ(form->Label10->text(), "PROGRAM MODE");
    EXPECT_TRUE(form->Label6[8]->text().isEmpty());
    EXPECT_TRUE(form->Label6[7]->text().isEmpty());
    EXPECT_EQ(form->Session.State().AcceptorCode, 0);

    // The emulator's state is changed while the window is running, so the window only learns of it
    // through later polls; that is why the label is waited for.
    emu->setUnitState(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label10->text() == "RESTRICTED UNIT"; }, 5000));
    EXPECT_EQ(form->Session.State().AcceptorCode, 3);
    EXPECT_FALSE(form->Label6[8]->text().isEmpty());
}

// A default unit goes silent. The window must clear what it showed and probe at 38400, then return
// to 9600, and it must identify the unit again once the emulator answers.
TEST_F(FormMainTest, NoticesTheAcceptorLeaveProbesBothSpeedsAndFindsItAgain)
{
    Attach({});
    Launch();
    ASSERT_TRUE(Identified());
    ASSERT_FALSE(form->Session.State().bStampDatePending);

    emu->setSilent(true);
    // The 10 second limit leaves room for the missed polls that come before the link is declared
    // lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label7[0]->text() == "DISCONNECTED"; }, 10000));
    EXPECT_EQ(form->windowTitle(), "Kovrin");
    EXPECT_TRUE(form->Label6[4]->text().isEmpty());
    EXPECT_TRUE(form->frmConfiguration->txtSerial->text().isEmpty());
    EXPECT_EQ(form->LabelCalibrationStatus->text(), "Unit Not Calibrated");
    EXPECT_EQ(form->State.FactoryConfigValid, false);
    // Only bit 0x02 of FlashInhibit is required to be set; the other bits are not checked.
    EXPECT_TRUE(form->FlashInhibit & 0x02);
    // After the disconnect, slot 0 is visible but disabled. This is the reverse of the identified
    // state, where slot 0 was hidden.
    EXPECT_FALSE(form->frmConfiguration->cmdSend[0]->isHidden());
    EXPECT_FALSE(form->frmConfiguration->cmdSend[0]->isEnabled());
    EXPECT_EQ(form->ImageNoteAcceptor->property("pictureVariant").toInt(), 0);

    // Probing at the boot loader's speed: the wake byte and the poll arrive at 38400. The probe goes
    // back and forth between the speeds, so each is waited for, not looked at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->Session.State().FlashMode && form->MSComm1->BaudRate() == 38400; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return emu->lastLineSpeed() == 38400; }, 5000));
    // A nonzero count shows the emulator did receive bytes during the probe at a line speed it was
    // not set to.
    EXPECT_GT(emu->wrongSpeedByteCount(), 0);

    // Four more missed ticks bring it back to the application's speed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Session.State().FlashMode; }, 5000));
    // The speed is read at once rather than waited for, because leaving flash mode and returning
    // to 9600 are expected to happen together.
    EXPECT_EQ(form->MSComm1->BaudRate(), 9600);

    emu->setSilent(false);
    // Getting back to the unit passes through the probe cycle again, so a larger limit of 8000 is
    // given.
    ASSERT_TRUE(Identified(8000));
    EXPECT_EQ(form->Label6[4]->text(), "Tyx Sarnel");
}

// A unit heard at address 4 is replaced by one that answers only address 0, and after the
// disconnect the window must find the new unit.
TEST_F(FormMainTest, AUnitOfAnotherAddressIsFoundAfterTheFirstIsUnplugged)
{
    AcceptorOptions sarnel;
    sarnel.variant = 5;  // heard at address 4
    Attach(sarnel);
    Launch();
    ASSERT_TRUE(Identified());
    ASSERT_EQ(form->Label6[4]->text(), "Tyx Sarnel");

    // Resetting the emulator's pointer destroys it, which the test treats as unplugging the unit.
    emu.reset();  // unplugged
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label7[0]->text() == "DISCONNECTED"; }, 10000));
    AcceptorOptions orvel;
    orvel.variant = 1;  // hears address 0 only
    Attach(orvel);
    // The 20 second limit lets the search reach address 0. If the wait fails, the status label's
    // text is printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label6[4]->text() == "Orvel"; }, 20000))
        << form->Label7[0]->text().toStdString();
    EXPECT_EQ(form->Label7[0]->text(), "HARDWARE FOUND");
    EXPECT_EQ(form->State.AcceptorVariant, 1);
}

// A stale write-configuration reply is fed in, which starts the response-delay timer. The timer is
// then stopped and the guard handler is called directly, to show that at normal speed it only
// restarts polling.
TEST_F(FormMainTest, GuardExpiryAtNormalSpeedOnlyRestartsPolling)
{
    Attach({});
    Launch();
    ASSERT_TRUE(Identified());
    // An old reply must not be handled again.
    form->Session.ProcessAcceptorReply(test::ReplyFrame(CmdWriteConfiguration));
    ASSERT_TRUE(form->TimerCmdResponseDelay->isActive());
    // Stopping the timer keeps its timeout from firing and changing the status message while the
    // test runs.
    form->TimerCmdResponseDelay->stop();
    const QString status = form->frmConfiguration->LabelNaStatusMessage->text();
    form->tmrGuard_Timer();
    EXPECT_EQ(form->frmConfiguration->LabelNaStatusMessage->text(), status);
    EXPECT_FALSE(form->TimerCmdResponseDelay->isActive());
    EXPECT_TRUE(form->tmrPoll->isActive());
}

// COM3 is a link to a path that does not exist, and the settings file selects port 3. Opening
// fails with a single critical error, polling goes on, and later failures stay silent until some
// port opens.
TEST_F(FormMainTest, APortThatFailsSaysSoOnceAndTheProgramKeepsTrying)
{
    QFile::link("/nonexistent/tty-of-nobody", dir + "/COM3");
    QFile settings(dir + "/Kovrin.ini");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // The first line of the settings file holds the port number, ended by CRLF; 3 matches the link
    // made above.
    settings.write("3\r\n\r\n\r\n");
    settings.close();
    Launch();
    ASSERT_EQ(form->ComPort, 3);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Critical Error");
    EXPECT_TRUE(messages[0].text.startsWith("Communication Port error! "));
    EXPECT_TRUE(messages[0].text.endsWith(
        "\nThe serial port may be in used by other application(s) or a hardware conflict exists."));
    EXPECT_TRUE(form->tmrPoll->isActive());
    EXPECT_FALSE(form->cmdCalibrate[0]->isHidden());

    // A whole round of the watchdog: four missed ticks, a reopen at the boot loader's speed, polling again.
    QSignalSpy ticks(form->tmrPoll, &QTimer::timeout);
    // The spy counts poll ticks, and five of them cover the four misses plus the reopen described
    // above.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 5; }, 10000));
    EXPECT_EQ(messages.size(), 1u) << "the watchdog's retries stay silent";

    // Choosing the failing port again raises nothing, because bPortErrorShown stays set until a
    // port opens.
    form->mnuCom1_Click(3);  // told once already, until a port opens
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(form->mnuCom1[3]->isChecked());
    EXPECT_TRUE(form->tmrPoll->isActive());

    Attach({});
    // With an emulator attached, port 1 opens and clears bPortErrorShown, so the next failure on
    // port 3 is reported again as a second message.
    form->mnuCom1_Click(1);
    EXPECT_EQ(form->bPortErrorShown, false) << "a port that opens";
    form->mnuCom1_Click(3);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].title, "Critical Error");
}

// After the USB entry fails, a failing COM3 leaves the controls as USB set them. Only a port that
// opens restores the serial labels and leads to identification.
TEST_F(FormMainTest, APortThatFailsSkipsTheRestOfTheSerialSetUp)
{
    QFile::link("/nonexistent/tty-of-nobody", dir + "/COM3");
    Attach({});
    Launch();
    form->mnuCom1_Click(FormMain::UsbEntry);  // no library here: "Failed to initialise"
    ASSERT_EQ(messages.size(), 1u);
    form->mnuCom1_Click(3);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].text.startsWith("Communication Port error! "));
    // The controls stay as the USB entry left them; only polling is kept alive.
    EXPECT_EQ(form->cmdFlashRqt->text(), "&UPDATE KDU");
    EXPECT_TRUE(form->LabelCalibrationStatus->isHidden());
    EXPECT_TRUE(form->tmrPoll->isActive());
    form->mnuCom1_Click(1);
    EXPECT_EQ(form->cmdFlashRqt->text(), "&UPDATE BA");
    EXPECT_FALSE(form->LabelCalibrationStatus->isHidden());
    ASSERT_TRUE(Identified());
}

// The USB entry without its library reports "Failed to initialise" under the window title, stops
// polling and stores the choice. Port 1 then brings back the serial controls.
TEST_F(FormMainTest, ChoosingAPortRemembersItAndUsbWithoutLibraryFails)
{
    Attach({});
    Launch();
    form->mnuCom1_Click(FormMain::UsbEntry);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Failed to initialise");
    EXPECT_EQ(messages[0].title, "Kovrin");
    EXPECT_FALSE(form->tmrPoll->isActive());
    EXPECT_EQ(form->cmdFlashRqt->text(), "&UPDATE KDU");
    EXPECT_TRUE(form->LabelCalibrationStatus->isHidden());
    QFile settings(dir + "/Kovrin.ini");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    // The USB entry is saved as 9 on the first line of the settings file.
    EXPECT_TRUE(settings.readAll().startsWith("9\r\n"));

    form->mnuCom1_Click(1);
    ASSERT_TRUE(Identified());
    EXPECT_EQ(form->cmdFlashRqt->text(), "&UPDATE BA");
}


// An uncalibrated unit is calibrated from button 5. The test expects exactly one calibrate
// command, the status to flip, and fresh memory reads.
TEST_F(FormMainTest, CalibrateThenReadsTheFactoryCopyAndStateAnew)
{
    AcceptorOptions o;
    o.calibrated = false;
    Attach(o);
    Launch();
    ASSERT_TRUE(Identified());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->State.FactoryConfigValid; }, 5000));
    EXPECT_EQ(form->LabelCalibrationStatus->text(), "Unit Not Calibrated");
    // Reads are counted beforehand, so the later check sees only the reads that come after
    // calibrating.
    const int readsBefore = emu->commandCount(CmdReadMemory);

    ASSERT_TRUE(WaitUntilIdle());
    form->cmdCalibrate[5]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return emu->commandCount(CmdCalibrate) == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->LabelCalibrationStatus->text() == "Unit Calibrated"; }, 5000));
    EXPECT_EQ(form->State.FactoryConfigValid, true);
    // Both pages of the factory copy and the state were read again.
    EXPECT_GE(emu->commandCount(CmdReadMemory) - readsBefore, 3);
    EXPECT_TRUE(emu->calibrated());
}

// The variant 7 audit comes from a read-audit reply. The emulator holds that reply until the guard
// has fired, and then releases it late.
TEST_F(FormMainTest, AuditOfATekraComesFromItsReply)
{
    AcceptorOptions o;
    o.variant = 7;
    o.audit.stacked = 523000;
    o.audit.motorStarts = 1048575;  // the widest counter at its maximum
    o.audit.jams = 7;
    Attach(o);
    Launch();
    ASSERT_TRUE(Identified());
    FormAudit& audit = FormAudit::Default();

    // The window's own events in order: each poll tick (the one that takes the request out marked), the
    // guard giving up on a reply, and the reply filling the window.
    std::vector<std::string> events;
    // While set, requested marks the next tick on which the pending audit request has cleared, and
    // that tick is logged as "request".
    bool requested = false;
    QObject::connect(form->tmrPoll, &QTimer::timeout, form.get(), [&] {
        // A tick counts as the request when requested is set and AuditRequestPending is already
        // false as this handler runs.
        const bool sentTheRequest = requested && !form->Session.State().AuditRequestPending;
        if (sentTheRequest)
            requested = false;
        events.push_back(sentTheRequest ? "request" : "poll");
    });
    QObject::connect(form->tmrGuard, &QTimer::timeout, form.get(), [&] { events.push_back("guard"); });
    QObject::connect(audit.txtStacked, &QLineEdit::textChanged, form.get(), [&] { events.push_back("reply"); });

    // trail joins the events for failure messages, for example "poll request guard ".
    const auto trail = [&] {
        std::string t;
        for (const std::string& e : events)
            t += e + " ";
        return t;
    };
    // after is true when then occurs at or after the first occurrence of first. For poll, request,
    // guard, a call of after("request", "guard") is true.
    const auto after = [&](const char* first, const char* then) {
        const auto at = std::find(events.begin(), events.end(), first);
        return at != events.end() && std::find(at, events.end(), then) != events.end();
    };

    // The acceptor keeps its answer until the guard has given up on it: no poll goes out before that.
    emu->holdNextReply(CmdReadAudit);
    requested = true;
    form->mnuAudit_Click();
    EXPECT_TRUE(audit.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return after("request", "guard"); }, 5000)) << trail();
    ASSERT_TRUE(emu->replyHeld());
    const auto request = std::find(events.begin(), events.end(), "request");
    // request[1] is the event right after "request", and it is in range because after() found a
    // guard following it. Requiring it to be "guard" rules out any poll in between.
    EXPECT_EQ(request[1], "guard") << "no poll while the audit request is out: " << trail();
    EXPECT_TRUE(audit.txtStacked->text().isEmpty()) << "empty until the reply comes";

    // Answered late, the counters still arrive, and polling goes on after them.
    emu->releaseHeldReply();
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit.txtStacked->text() == "523000"; }, 5000)) << trail();
    EXPECT_EQ(audit.txtMotStarts->text(), "1048575");
    EXPECT_EQ(audit.txtJams->text(), "7");
    EXPECT_TRUE(QTest::qWaitFor([&] { return after("reply", "poll"); }, 5000)) << trail();
    // Exactly one audit read means the late reply did not lead to a resend.
    EXPECT_EQ(emu->commandCount(CmdReadAudit), 1);
}

// For variant 5 the audit window reads nothing from the acceptor and must not cover the menu bar.
// Its counts appear only after a refresh has loaded the configuration from the acceptor.
TEST_F(FormMainTest, AuditOfASarnelComesFromItsConfiguration)
{
    AcceptorOptions o;
    o.variant = 5;
    o.audit.rejected = 4242;
    Attach(o);
    Launch();
    // The window is shown so that real geometry exists for the overlap check.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(Identified());
    FormAudit& audit = FormAudit::Default();
    form->mnuAudit_Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&audit));
    // The menu bar's rectangle is taken in global coordinates, so it can be compared with the
    // audit window's frame, title bar included.
    const QRect menus(form->menuBar()->mapToGlobal(QPoint(0, 0)), form->menuBar()->size());
    EXPECT_FALSE(audit.frameGeometry().intersects(menus)) << "the main window's menus stay in reach";
    EXPECT_EQ(emu->commandCount(CmdReadAudit), 0);
    EXPECT_TRUE(audit.txtRejects->text().isEmpty()) << "nothing read from the acceptor yet";
    EXPECT_FALSE(audit.lblAuditNote->text().isEmpty());
    audit.Unload();

    ASSERT_TRUE(WaitUntilIdle());
    form->cmdRefresh_Click();
    // ConfigSource turning to ConfigFromAcceptor marks the point where the refresh has taken the
    // configuration from the unit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->State.ConfigSource == ConfigFromAcceptor; }, 5000));
    form->mnuAudit_Click();
    // The reject count now matches the emulator's 4242, taken from the configuration that was
    // read.
    EXPECT_EQ(audit.txtRejects->text(), "4242");
}

}  // namespace
}  // namespace kovrin
