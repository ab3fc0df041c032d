// Firmware updates of the emulated acceptor through the main window.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

#include "app/core/date_stamp.h"
#include "tests/app/mainwindow/form_main_fixture.h"
#include "tests/support/hex_writer.h"

namespace kovrin {
namespace {

using emulator::Fault;
using emulator::FaultKind;

// One Intel HEX record of the given address, type and data, as text from the test support writer;
// type 1 with no data is the end-of-file record.
QByteArray HexLine(uint16_t address, uint8_t type, const Bytes& data)
{
    return QByteArray::fromStdString(test::HexText({{address, type, data}}));
}

// Four pages from 0x4000 describing an image of `variant`, revision "0043".
Bytes ImageBytes(uint8_t variant)
{
    // 512 bytes are four pages of 128. The fill keeps each byte below 0x80: byte 30, for instance,
    // gets (30 * 13 + 5) & 0x7F = 395 & 127 = 11.
    Bytes memory(512);
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = uint8_t((i * 13 + 5) & 0x7F);
    // The head takes bytes 0 to 24: the variant byte, the two texts, then the revision at 0x15 to
    // 0x18, which is why a later test changes byte 0x18 to make "0042".
    const std::string head = std::string(1, char(variant)) + "SARNELAPP" + "TYX SARNEL " + "0043";
    std::copy(head.begin(), head.end(), memory.begin());
    memory[0x19] = 0;  // image code: for any unrestricted unit
    return memory;
}

// Firmware update fixture: Ready attaches a unit and loads an image, Update starts the update, and
// tests follow it through the display label.
class FirmwareTest : public FormMainTest {
protected:
    // An acceptor of `acceptorVariant` identified, and an image of `imageVariant` loaded.
    void Ready(uint8_t acceptorVariant, uint8_t imageVariant)
    {
        AcceptorOptions o;
        o.variant = acceptorVariant;
        // Pacing is turned off in the options and again on the emulator once it is attached.
        o.pacing = false;
        Attach(o);
        emu->setPacing(false);
        image = ImageBytes(imageVariant);
        Launch();
        ASSERT_TRUE(Identified());
        // The image is written as HEX into the test folder and its path put in the settings that
        // LoadHexFile reads.
        form->State.Settings.FirmwareFilePath = WriteFile("image.hex", HexOf(image));
        form->LoadHexFile();
        ASSERT_TRUE(form->Firmware.analysed);
        // The block table must have five entries for this image.
        ASSERT_EQ(form->Firmware.BlockTable.size(), 5u);
        ASSERT_EQ(form->Label7[1]->text(), "SOFTWARE LOADED");
    }

    void Update()
    {
        // Messages are cleared and the window left idle first, so each update's messages are its
        // own and no command is in flight when it starts.
        messages.clear();
        ASSERT_TRUE(WaitUntilIdle());
        form->cmdFlashRqt_Click();
    }

    static QByteArray HexOf(const Bytes& memory)
    {
        QByteArray text;
        // 32 bytes per record from 0x4000: the 512-byte image makes 16 data records, then the end
        // record.
        for (size_t i = 0; i < memory.size(); i += 32)
            text += HexLine(uint16_t(0x4000 + i), 0, Bytes(memory.begin() + long(i), memory.begin() + long(i) + 32));
        return text + HexLine(0, 1, {});
    }

    std::string WriteFile(const QString& name, const QByteArray& text)
    {
        QFile file(dir + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // The full path is returned for FirmwareFilePath.
        return file.fileName().toStdString();
    }

    // An update verified on a unit that then takes its time to start; meanwhile the user stops
    // waiting for it (chooses its port again) and loads `text`. The stamp the unit gets at last.
    std::optional<emulator::DateStamp> StampAfterLoadingMeanwhile(const QByteArray& text)
    {
        emu->setStartUpTime(std::chrono::hours(1));  // until the test lets it start
        Update();
        // The stamp is pending once the image is verified, while the unit has not yet started.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->Session.State().bStampDatePending; }, 20000));
        EXPECT_FALSE(form->cmdOpenHex->isEnabled()) << "the update is under way until the stamp is taken";
        // Choosing the port again is how the user stops waiting for the unit.
        form->mnuCom1_Click(form->ComPort);
        EXPECT_TRUE(form->cmdOpenHex->isEnabled()) << "another file may be picked";
        // A new file is loaded while the stamp is still pending.
        form->State.Settings.FirmwareFilePath = WriteFile("meanwhile.hex", text);
        form->LoadHexFile();
        // Start-up finishes only after the new file was loaded, so the stamp is taken with that
        // file in the window.
        emu->finishStartUp();
        EXPECT_TRUE(QTest::qWaitFor([&] { return emu->lastDateStamp().has_value(); }, 20000));
        return emu->lastDateStamp();
    }

    // Waits for the display label to read exactly the text, 15 s by default.
    bool Shows(const QString& text, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return form->lblDisplay->text() == text; }, timeoutMs);
    }

    // The bytes of the image Ready built, kept to compare with the unit's flash.
    Bytes image;
};

TEST_F(FirmwareTest, AGoodUpdateProgramsTheImageAndStampsTheDate)
{
    Ready(5, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cmdFlashRqt->isEnabled(); }, 5000))
        << "an acceptor of the image's variant may be updated";
    Update();
    ASSERT_TRUE(Shows("Device Programmed Successfully"));
    EXPECT_EQ(form->ProgressBar1->value(), 100);
    const auto memory = emu->flashMemory();
    ASSERT_EQ(memory.size(), image.size());
    // Every address from 0x4000 must hold the image's byte.
    for (size_t i = 0; i < image.size(); ++i)
        EXPECT_EQ(memory.at(emulator::FlashAddress(0x4000 + i)), image[i]) << "address " << 0x4000 + i;
    ASSERT_TRUE(emu->lastDateStamp().has_value());
    // One erase and one audit reset for the whole update.
    EXPECT_EQ(emu->commandCount(CmdEraseMemory), 1);
    EXPECT_EQ(emu->commandCount(CmdResetAuditData), 1);
    // Flash mode is left once the update succeeds.
    EXPECT_EQ(form->Session.State().FlashMode, false);
    EXPECT_TRUE(messages.empty());
}

TEST_F(FirmwareTest, TheUpdateIsUnderWayUntilTheAcceptorTakesItsDateStamp)
{
    Ready(5, 5);
    Fault ignore;
    ignore.kind = FaultKind::NoReply;
    ignore.times = 1000;  // until the test lets the stamp be answered
    emu->failNextReplies(CmdDateStamp, ignore);
    Update();
    // The last stage: the checksum matched, the stamp went unanswered and the acceptor answered a poll since.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return emu->commandCount(CmdDateStamp) >= 1 && form->Label7[0]->text() == "HARDWARE FOUND"; }, 20000));
    // The update still counts as running while the stamp goes unanswered.
    EXPECT_TRUE(form->UpdateRunning);
    EXPECT_EQ(form->lblDisplay->text(), "Resetting Audit Data . . .");
    // Rebuilt at each call, so the later wait reads the buttons anew.
    const auto buttons = [&] {
        return std::vector<QPushButton*>{form->cmdOpenHex, form->cmdFlashRqt, form->frmConfiguration->cmdSend[5],
                                         form->frmConfiguration->cmdRefresh[5], form->cmdCalibrate[5]};
    };
    for (QPushButton* b : buttons())
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    bool asked = false;
    // The handler notes any attempt to choose a file.
    SetFileDialogHandler([&](const FileDialogRequest&) {
        asked = true;
        return std::optional<QString>();
    });
    form->cmdOpenHex_Click();
    SetFileDialogHandler(nullptr);
    EXPECT_FALSE(asked) << "no file is chosen while the update is under way";

    // Lifting the fault lets the stamp be answered and the update end.
    emu->clearFaults();
    ASSERT_TRUE(Shows("Device Programmed Successfully", 20000));
    EXPECT_FALSE(form->UpdateRunning);
    EXPECT_TRUE(form->cmdOpenHex->isEnabled());
    // The buttons come back only once a later poll finds the unit ready, so they are waited for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QPushButton* b : buttons())
                if (!b->isEnabled())
                    return false;
            return true;
        },
        5000))
        << "the next poll finds the acceptor ready";
    // The success text outlasts that poll.
    EXPECT_EQ(form->lblDisplay->text(), "Device Programmed Successfully");
}

TEST_F(FirmwareTest, EachFailureEndsWithItsResult)
{
    struct Case {
        const char* name;
        uint8_t acceptor, image;
        uint8_t command;
        Fault fault;
        const char* display;
        bool powerCycleMessage;
    };
    // Builds a fault of the given kind and count; skip defaults to 0. The block case sets skip 2
    // and expects block #2 to be named.
    const auto fault = [](FaultKind kind, int times, int skip = 0) {
        Fault f;
        f.kind = kind;
        f.times = times;
        f.skip = skip;
        return f;
    };
    const Case cases[] = {
        {"erase", 5, 5, CmdEraseMemory, fault(FaultKind::WrongReplyCode, 4), "Memory Erase Failed!", false},
        {"block", 5, 5, CmdFlashBlock, fault(FaultKind::WrongReplyCode, 4, 2), "Program Failed at Block #2", false},
        {"boot strap", 5, 5, CmdUpdateBootstrap, fault(FaultKind::WrongReplyCode, 4),
         "Bootstrap Corrupted. Memory Error!", false},
        {"checksum", 5, 5, CmdVerifyChecksum, fault(FaultKind::WrongChecksum, 1), "Memory Checksum Error!", false},
        {"other variant", 5, 7, CmdUpdateBootstrap, fault(FaultKind::WrongReplyCode, 4), "Please power-cycle BA...",
         true},
        // The image calls variant 6 "Orvel Plus", the acceptor "Orvxel Plus": the same variant all the same.
        {"variant 6", 6, 6, CmdUpdateBootstrap, fault(FaultKind::WrongReplyCode, 4),
         "Bootstrap Corrupted. Memory Error!", false},
        {"variant 6 checksum", 6, 6, CmdVerifyChecksum, fault(FaultKind::WrongReplyCode, 4), "Memory Checksum Error!",
         false},
        {"variant 6 image on a Tekra", 7, 6, CmdVerifyChecksum, fault(FaultKind::WrongReplyCode, 4),
         "Please power-cycle BA...", true},
    };
    // Each pass restarts the fixture at its end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ready(c.acceptor, c.image);
        form->SuperUserMode = 2;  // lets an image of another variant go
        emu->failNextReplies(c.command, c.fault);
        Update();
        EXPECT_TRUE(Shows(c.display));
        // Only the variant mismatches end with the power-cycle box; the others show their failure
        // in red with no box.
        if (c.powerCycleMessage) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].title, "Power cycle needed");
            EXPECT_EQ(messages[0].text,
                      "Flash upgrade complete.  Please power cycle the Bill Acceptor to resume normal operation");
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(form->lblDisplay->palette().color(QPalette::Window), QColor(255, 0, 0));
        }
        // No failed update reaches the stamp.
        EXPECT_FALSE(emu->lastDateStamp().has_value());
        EXPECT_TRUE(form->tmrPoll->isActive()) << "polling goes on at the boot loader's speed";
        // Flash mode stays set after a failure, unlike after a success.
        EXPECT_EQ(form->Session.State().FlashMode, true);
        EXPECT_TRUE(form->cmdOpenHex->isEnabled()) << "ready for the next file";
        TearDown();
        SetUp();
    }
}

TEST_F(FirmwareTest, ABlockThatFailsThreeTimesSucceedsOnItsLastRetry)
{
    Ready(5, 5);
    Fault f;
    f.kind = FaultKind::NoReply;
    // Three failures with skip 1: Label60 then shows 3 retries, and the image is still written in
    // full.
    f.times = 3;
    f.skip = 1;
    emu->failNextReplies(CmdFlashBlock, f);
    Update();
    ASSERT_TRUE(Shows("Device Programmed Successfully", 20000));
    EXPECT_EQ(form->Label60->text(), "3");
    EXPECT_EQ(emu->flashMemory().size(), image.size());
}

TEST_F(FirmwareTest, TheBootLoadersFirstReplyWithoutItsHeaderIsRepaired)
{
    Ready(5, 5);
    Fault f;
    // The erase reply comes once without its header.
    f.kind = FaultKind::MissingHeader;
    f.times = 1;
    emu->failNextReplies(CmdEraseMemory, f);
    Update();
    ASSERT_TRUE(Shows("Device Programmed Successfully"));
    EXPECT_EQ(emu->commandCount(CmdEraseMemory), 1) << "the repaired reply counted, no erase retry";
}

TEST_F(FirmwareTest, AnImageWithoutABlockTableNeverStartsAnUpdate)
{
    Ready(5, 5);
    QFile file(dir + "/variant2.hex");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Only the first 32 bytes of a variant 2 head are written, so the image has no block table.
    const Bytes head = ImageBytes(2);
    file.write(HexLine(0x4000, 0, Bytes(head.begin(), head.begin() + 32)) + HexLine(0, 1, {}));
    file.close();
    form->State.Settings.FirmwareFilePath = file.fileName().toStdString();
    form->LoadHexFile();
    EXPECT_FALSE(form->Firmware.analysed);
    // Bit 0x01 of FlashInhibit is set, as after a refused file.
    EXPECT_TRUE(form->FlashInhibit & 0x01);
    // Even SuperUserMode 2 does not start the update.
    form->SuperUserMode = 2;
    Update();
    ASSERT_TRUE(LaterPollsHeard());
    // No start command reached the unit.
    EXPECT_EQ(emu->commandCount(CmdStartUpdate), 0);
}

TEST_F(FirmwareTest, ARefusedFileAfterAGoodOneLeavesNoImageToSend)
{
    Ready(5, 5);
    const QString good = QString::fromStdString(form->State.Settings.FirmwareFilePath);
    QFile bad(dir + "/bad.hex");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(HexLine(0x4000, 0, {1, 2, 3}) + ":03401000010203F1\r\n" + HexLine(0, 1, {}));
    bad.close();
    QFile empty(dir + "/empty.hex");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    // An empty file is refused too; its message is checked against an empty prefix, so only its
    // presence counts.
    empty.close();
    struct Case {
        QString path;
        QString message;  // how the message begins
    } cases[] = {
        {bad.fileName(), "Line 2 "},
        {empty.fileName(), ""},
    };
    // The dialog chooses the file once; asked again, it is cancelled.
    std::optional<QString> chosen;
    // std::exchange hands out chosen once and leaves it empty, so a second dialog is cancelled.
    SetFileDialogHandler([&](const FileDialogRequest&) { return std::exchange(chosen, std::nullopt); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Each case first makes the good image ready, so the refused file has a ready image to
        // withdraw.
        form->SuperUserMode = 0;
        form->State.Settings.FirmwareFilePath = good.toStdString();
        form->LoadHexFile();
        ASSERT_EQ(form->Label7[1]->text(), "SOFTWARE LOADED");
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->cmdFlashRqt->isEnabled(); }, 5000));

        messages.clear();
        chosen = c.path;
        form->cmdOpenHex_Click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.startsWith(c.message)) << messages[0].text.toStdString();
        // The refused file is named, and kept for the next start, as any chosen file.
        EXPECT_EQ(form->lblHexFile->text(), c.path);
        EXPECT_EQ(form->State.Settings.FirmwareFilePath, c.path.toStdString());
        EXPECT_NE(form->Label7[1]->text(), "SOFTWARE LOADED");
        EXPECT_TRUE(form->Label7[1]->text().contains("REFUSED")) << form->Label7[1]->text().toStdString();
        for (QLabel* l : {form->Label6[0], form->Label6[1], form->Label6[3], form->lblHexChk,
                          form->LabelRomSetupRevision})
            EXPECT_TRUE(l->text().isEmpty()) << l->objectName().toStdString() << ": " << l->text().toStdString();
        EXPECT_TRUE(form->FlashInhibit & 0x01);
        EXPECT_EQ(form->HexFileLoaded, true) << "a load that does not finish keeps the value";
        EXPECT_FALSE(form->cmdFlashRqt->isEnabled());
        EXPECT_TRUE(form->cmdOpenHex->isEnabled());

        // Not even the administrator's mode sends the image shown before.
        form->SuperUserMode = 2;
        // Polls pass before the button is checked, so a poll that enabled it again would show.
        ASSERT_TRUE(LaterPollsHeard());
        EXPECT_FALSE(form->cmdFlashRqt->isEnabled());
        Update();
        ASSERT_TRUE(LaterPollsHeard());
        // No start command reached the unit.
        EXPECT_EQ(emu->commandCount(CmdStartUpdate), 0);
    }
    SetFileDialogHandler(nullptr);
}

TEST_F(FirmwareTest, ANewFilesLoadClearsTheEarlierUpdatesResult)
{
    const struct {
        const char* name;
        bool refused;
    } cases[] = {{"a refused file", true}, {"a good file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ready(5, 5);
        // One failed block reply, one failed boot-strap reply and a wrong checksum leave a red
        // failure with both retry counters at 1.
        Fault once;
        once.kind = FaultKind::WrongReplyCode;
        emu->failNextReplies(CmdFlashBlock, once);
        emu->failNextReplies(CmdUpdateBootstrap, once);
        Fault wrongSum;
        wrongSum.kind = FaultKind::WrongChecksum;
        emu->failNextReplies(CmdVerifyChecksum, wrongSum);
        Update();
        ASSERT_TRUE(Shows("Memory Checksum Error!"));
        ASSERT_FALSE(form->lblDeviceChk->text().isEmpty());
        ASSERT_EQ(form->Label60->text(), "1");
        ASSERT_EQ(form->Label61->text(), "1");

        messages.clear();
        form->State.Settings.FirmwareFilePath =
            WriteFile("next.hex", c.refused ? QByteArray("not an Intel HEX file\n") : HexOf(image));
        form->LoadHexFile();
        EXPECT_EQ(form->Label7[1]->text(),
                  c.refused ? "NO SOFTWARE LOADED: THE FILE WAS REFUSED" : "SOFTWARE LOADED");
        // Both loads clear the earlier result: display, colour, device checksum and retry
        // counters.
        EXPECT_EQ(form->lblDisplay->text(), "");
        EXPECT_NE(form->lblDisplay->palette().color(QPalette::Window), QColor(255, 0, 0));
        EXPECT_EQ(form->lblDeviceChk->text(), "");
        EXPECT_TRUE(form->lblDeviceChk->isHidden());
        EXPECT_EQ(form->Label60->text(), "") << "block retries";
        EXPECT_EQ(form->Label61->text(), "") << "boot-strap retries";
        // Only an image ready to go is said in green.
        EXPECT_EQ(form->Label7[1]->palette().color(QPalette::WindowText) == QColor(0x1f, 0x6b, 0x3a), !c.refused);
        TearDown();
        SetUp();
    }
}

TEST_F(FirmwareTest, TheLoadedFilesNameShowsAndItsWholePathIsItsToolTip)
{
    Ready(5, 5);
    // The folder name repeated three times makes a path too long for the label.
    const QString folder = dir + "/" + QString("firmware images of the service department ").repeated(3);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/TyxSarnel_0043.hex");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(HexOf(image));
    file.close();
    std::optional<QString> chosen = file.fileName();
    SetFileDialogHandler([&](const FileDialogRequest&) { return std::exchange(chosen, std::nullopt); });
    form->cmdOpenHex_Click();
    SetFileDialogHandler(nullptr);
    ASSERT_EQ(form->Label7[1]->text(), "SOFTWARE LOADED");

    PathLabel* shown = form->lblHexFile;
    EXPECT_EQ(shown->text(), file.fileName());
    EXPECT_EQ(shown->toolTip(), file.fileName());
    // The painted text is the path shortened to fit, keeping the start of dir and the whole file
    // name.
    const QString painted = shown->ShownText();
    EXPECT_TRUE(painted.endsWith("TyxSarnel_0043.hex")) << painted.toStdString();
    EXPECT_TRUE(painted.startsWith(dir.left(4))) << painted.toStdString();
    // It fits within the label's content width.
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(painted), shown->contentsRect().width());
}

TEST_F(FirmwareTest, TheOpenHexFileDialogStartsAtTheLastFileOrElseNotInTheProgramFolder)
{
    // A port linked as COM1 in the test folder before the window is launched.
    test::SilentPort com1;
    ASSERT_TRUE(com1.LinkAs(dir + "/COM1"));
    Launch();
    const QString programFolder = QFileInfo(dir).canonicalFilePath();
    // With no file chosen yet, the setting holds the program's folder, the test folder here.
    ASSERT_EQ(QFileInfo(QString::fromStdString(form->State.Settings.FirmwareFilePath)).canonicalFilePath(),
              programFolder)
        << "no file was chosen yet";
    // Records the dialog's request and cancels it.
    const auto ask = [&] {
        FileDialogRequest asked;
        SetFileDialogHandler([&](const FileDialogRequest& r) {
            asked = r;
            return std::optional<QString>();
        });
        form->cmdOpenHex_Click();
        SetFileDialogHandler(nullptr);
        return asked;
    };
    const FileDialogRequest first = ask();
    EXPECT_EQ(first.title, "Kovrin - Load Hex File");
    EXPECT_EQ(first.fileName, "") << "the program folder's name is no file name";
    // An empty folder is taken as the current directory; either way the dialog must not start in
    // the program folder.
    EXPECT_NE(QFileInfo(first.folder.isEmpty() ? "." : first.folder).canonicalFilePath(), programFolder);

    ASSERT_TRUE(QDir().mkpath(dir + "/images"));
    // Once a file path is set, the dialog opens in its folder with its name filled in; the file
    // need not exist.
    form->State.Settings.FirmwareFilePath = (dir + "/images/TyxSarnel_0043.hex").toStdString();
    const FileDialogRequest later = ask();
    EXPECT_EQ(later.folder, dir + "/images");
    EXPECT_EQ(later.fileName, "TyxSarnel_0043.hex");
}

TEST_F(FirmwareTest, AVariantSixUnitIsNotUpdatedInNormalMode)
{
    Ready(6, 6);
    // The image and the acceptor spell the variant 6 name differently.
    EXPECT_EQ(form->Label6[0]->text(), "Orvel Plus");
    EXPECT_EQ(form->Label6[4]->text(), "Orvxel Plus");
    // Bit 0x10 of FlashInhibit is waited for before the button is checked to be disabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (form->FlashInhibit & 0x10) != 0; }, 5000));
    EXPECT_FALSE(form->cmdFlashRqt->isEnabled());
}

TEST_F(FirmwareTest, APendingConfigurationWriteTakesOneBootStrapReply)
{
    Ready(5, 5);
    // A configuration write the acceptor took; the update starts while it is said to reboot.
    emu->setRebootTime(std::chrono::milliseconds(0));
    ASSERT_TRUE(WaitUntilIdle());
    // A write of the current record made through the programmer, not the screen.
    form->CurrentProgrammer().WriteConfiguration(form->State.CurrentRecord, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TimerCmdResponseDelay->isActive(); }, 5000));
    // Stopping the timer keeps the write pending, as if the wait had not ended.
    form->TimerCmdResponseDelay->stop();
    ASSERT_TRUE(form->Session.State().ConfigWritePending);
    Update();
    ASSERT_TRUE(Shows("Device Programmed Successfully", 20000));
    EXPECT_EQ(emu->commandCount(CmdUpdateBootstrap), 2) << "the swallowed reply is asked for again";
    // The one extra request shows as one boot-strap retry.
    EXPECT_EQ(form->Label61->text(), "1");
    EXPECT_EQ(form->Session.State().ConfigWritePending, false);
}

TEST_F(FirmwareTest, NoUpdateStartsWhileTheUnitRebootsAfterAWrite)
{
    Ready(5, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cmdFlashRqt->isEnabled(); }, 5000));
    ASSERT_TRUE(WaitUntilIdle());
    form->CurrentProgrammer().WriteConfiguration(form->State.CurrentRecord, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TimerCmdResponseDelay->isActive(); }, 5000));
    EXPECT_FALSE(form->cmdFlashRqt->isEnabled()) << "the update button waits with the others";
    // Clicked while the window waits, the update starts nothing.
    Update();
    EXPECT_FALSE(form->UpdateRunning);
    EXPECT_EQ(form->Session.State().FlashMode, false);

    // Once the wait is over the unit is polled again, and the update goes to its end.
    form->TimerCmdResponseDelay_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cmdFlashRqt->isEnabled(); }, 5000));
    // The refused click sent no start command.
    EXPECT_EQ(emu->commandCount(CmdStartUpdate), 0);
    Update();
    ASSERT_TRUE(Shows("Device Programmed Successfully", 20000));
    EXPECT_TRUE(messages.empty());
}

TEST_F(FirmwareTest, TheEndOfARebootWaitDoesNotEndAnUpdate)
{
    Ready(5, 5);
    Update();
    ASSERT_TRUE(form->UpdateRunning);
    form->TimerCmdResponseDelay_Timer();  // a wait that ran out meanwhile
    ASSERT_TRUE(Shows("Device Programmed Successfully", 20000)) << form->lblDisplay->text().toStdString();
    // One erase: the update was not started over.
    EXPECT_EQ(emu->commandCount(CmdEraseMemory), 1);
    EXPECT_EQ(emu->flashMemory().size(), image.size());
}

// After an update that ended early the acceptor waits in its boot loader; the window finds it and
// programs it.
class AbandonedUpdateTest : public FirmwareTest {
protected:
    // After an abandoned update: the window idle, the boot loader found as PROGRAM MODE, then a
    // full update with faults cleared succeeds.
    void ExpectReadyAndUpdatedAgain()
    {
        EXPECT_FALSE(form->UpdateRunning);
        EXPECT_TRUE(form->cmdOpenHex->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label10->text() == "PROGRAM MODE"; }, 20000))
            << "the boot loader is found";
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->cmdFlashRqt->isEnabled(); }, 5000));
        emu->clearFaults();
        Update();
        ASSERT_TRUE(Shows("Device Programmed Successfully", 20000));
        EXPECT_EQ(emu->flashMemory().size(), image.size());
    }
};

TEST_F(AbandonedUpdateTest, ChoosingAPortDuringTheUpdate)
{
    Ready(5, 5);
    Fault never;
    never.kind = FaultKind::NoReply;
    never.times = 100;
    emu->failNextReplies(CmdEraseMemory, never);  // the update waits in its erase step
    Update();
    // The erase was sent, and the update waits for its reply.
    ASSERT_TRUE(QTest::qWaitFor([&] { return emu->eraseCount() >= 1; }, 5000));
    ASSERT_TRUE(form->UpdateRunning);
    // Choosing the port again abandons the update and leaves flash mode at once.
    form->mnuCom1_Click(1);
    EXPECT_EQ(form->Session.State().FlashMode, false);
    ExpectReadyAndUpdatedAgain();
}

TEST_F(AbandonedUpdateTest, APortThatDoesNotReopenAtTheBootLoadersSpeed)
{
    Ready(5, 5);
    const QString link = dir + "/COM1";
    // COM1 now links to a path that does not exist, so reopening the port at the boot loader's
    // speed fails.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link("/nonexistent/tty-of-nobody", link));
    Update();
    EXPECT_EQ(form->Session.State().FlashMode, false);
    EXPECT_FALSE(form->UpdateRunning);
    EXPECT_TRUE(form->cmdOpenHex->isEnabled());
    EXPECT_TRUE(form->tmrPoll->isActive());
    EXPECT_EQ(form->lblDisplay->text(), "The port could not be opened at 38400 baud; the update did not start.");
    ASSERT_TRUE(QFile::remove(link));
    // COM1 links back to the emulator's device, so the next update can reach it.
    ASSERT_TRUE(QFile::link(QString::fromStdString(emu->devicePath()), link));
    ExpectReadyAndUpdatedAgain();
}

TEST_F(FirmwareTest, AnAcceptorSlowToStartAfterItsUpdateStillGetsItsStamp)
{
    Ready(5, 5);
    emu->setStartUpTime(std::chrono::hours(1));  // until the test lets it start
    Update();
    // The window gives the acceptor up and clears what it showed of it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Label6[4]->text().isEmpty(); }, 20000));
    // The stamp stays due after the unit was given up.
    EXPECT_EQ(form->Session.State().bStampDatePending, true);
    EXPECT_FALSE(emu->lastDateStamp().has_value());
    // Letting the unit start now lets the pending stamp be sent.
    emu->finishStartUp();
    ASSERT_TRUE(Shows("Device Programmed Successfully", 20000));
    EXPECT_TRUE(emu->lastDateStamp().has_value());
    EXPECT_EQ(form->Session.State().bStampDatePending, false);
}

TEST_F(FirmwareTest, TheStampFollowsTheFlashedImageWhenARefusedFileIsPickedMeanwhile)
{
    Ready(5, 5);  // a Sarnel "0043" image: its unit counts days
    // The time is taken before and after, so the stamp may fall on either day if midnight passes
    // meanwhile.
    const LocalTime before = LocalTimeNow();
    const auto stamp = StampAfterLoadingMeanwhile("not an Intel HEX file\n");
    ASSERT_EQ(form->Firmware.ImageVariant, 0) << "the refused file leaves no image";
    ASSERT_TRUE(stamp.has_value());
    const emulator::DateStamp dayCount{DateStampData(before, true)}, dayCountAfter{DateStampData(LocalTimeNow(), true)};
    EXPECT_TRUE(*stamp == dayCount || *stamp == dayCountAfter) << "the day count, not a calendar date";
}

TEST_F(FirmwareTest, TheStampFollowsTheFlashedImageWhenAnotherImageIsLoadedMeanwhile)
{
    Ready(5, 5);
    Bytes older = ImageBytes(5);
    older[0x18] = '2';  // "0042": its unit takes a calendar date
    const LocalTime before = LocalTimeNow();
    const auto stamp = StampAfterLoadingMeanwhile(HexOf(older));
    // The window now holds the 0042 image, whose unit takes a calendar date; the stamp must still
    // follow the 0043 image that was flashed.
    ASSERT_EQ(form->Firmware.revision, "0042");
    ASSERT_TRUE(stamp.has_value());
    const emulator::DateStamp dayCount{DateStampData(before, true)}, dayCountAfter{DateStampData(LocalTimeNow(), true)};
    EXPECT_TRUE(*stamp == dayCount || *stamp == dayCountAfter) << "the day count, not a calendar date";
}

TEST_F(FirmwareTest, DateStampIsAnsweredOrGivenUpByAnAcceptorThatIgnoresIt)
{
    Ready(5, 5);
    Update();  // a verified update leaves the stamp due
    ASSERT_TRUE(QTest::qWaitFor([&] { return emu->lastDateStamp().has_value(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Session.State().bStampDatePending; }, 5000));
    EXPECT_EQ(form->lblDisplay->text(), "Device Programmed Successfully");

    // An acceptor that answers polls but never the stamp: the attempts are bounded.
    ASSERT_TRUE(Identified());
    emulator::Fault ignore;
    ignore.kind = emulator::FaultKind::NoReply;
    ignore.times = 1000;
    emu->failNextReplies(CmdDateStamp, ignore);
    const int stampsBefore = emu->commandCount(CmdDateStamp);
    // A second update leaves the stamp due again.
    Update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return emu->commandCount(CmdDateStamp) > stampsBefore; }, 20000))
        << "the stamp is due again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Session.State().bStampDatePending; }, 30000));
    // At least MaxStampDateAttempts stamps were sent before the window gave up.
    EXPECT_GE(emu->commandCount(CmdDateStamp) - stampsBefore, AcceptorLinkState::MaxStampDateAttempts);
    // The update ends with a result of its own, and the window is ready for the next.
    EXPECT_EQ(form->lblDisplay->text(), "The firmware was verified, but the acceptor did not take its date stamp.");
    EXPECT_FALSE(form->UpdateRunning);
    EXPECT_TRUE(form->cmdOpenHex->isEnabled());
    const int polls = emu->pollCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return emu->pollCount() > polls; }, 5000)) << "polling goes on";
}

}  // namespace
}  // namespace kovrin
