// The serial link of the main window: connection, receive path, poll and
// guard timers, and what the acceptor session has the window show.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/config/colours.h"
#include "app/config/eeprom_map.h"
#include "app/link/acceptor_variant.h"
#include "app/link/flash_inhibit.h"
#include "app/link/update_frames.h"
#include "app/settings/program_settings.h"
#include "app/mainwindow/form_audit.h"
#include "app/mainwindow/form_main.h"
#include "app/widgets/message_seam.h"

namespace kovrin {

namespace {

QString Latin1(const std::string& s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

}  // namespace

// ---- connection

void FormMain::Connect()
{
    EndExchanges();
    Session.CancelPendingWrite();
    Session.ClosePort();

    // A library left running would report units to a window that no longer shows them.
    StopUsbLibrary();
    programmer_ = SerialMode() ? static_cast<Programmer*>(&serialProgrammer_) : &moduleProgrammer_;
    programmer_->Connect(ComPort);
}

void FormMain::EndExchanges()
{
    // The buttons shown for the last acceptor may not fit the next one.
    buttonsKnown_ = false;
    // Reopening the port ends whatever exchange was under way: an update leaves the window ready for the next.
    // A verified update waits for its date stamp across the reopens that find the acceptor again.
    if (UpdateRunning && !stampAwaited_)
        EndUpdate();
}

void FormMain::ShowSerialPanel()
{
    bPortErrorShown = false;
    LabelCalibrationStatus->show();
    for (QPushButton* b : cmdCalibrate)
        b->hide();
    cmdCalibrate[0]->show();
    FrameKDU->hide();
    CommandKDUErase->hide();
    cmdViewAudit->hide();
    frmKDUAuditData->hide();
    ListKDU->hide();
    cmdFlashRqt->setText("&UPDATE BA");
    cmdFlashRqt->setAccessibleName("UPDATE BA");
}

void FormMain::ReportPortError()
{
    const QString error = MSComm1->ErrorDescription();
    if (error.isEmpty() || bPortErrorShown)
        return;
    bPortErrorShown = true;
    ManageButtonStates(0, false);
    ManageImages(0);
    MsgBox(this,
           "Communication Port error! " + error +
               "\nThe serial port may be in used by other application(s) or a hardware conflict exists.",
           MsgButtons::Ok, MsgIcon::Critical, "Critical Error");
}

void FormMain::ShowModulePanel()
{
    ShowDisconnected();
    cmdFlashRqt->setText("&UPDATE KDU");
    cmdFlashRqt->setAccessibleName("UPDATE KDU");
    for (int i = 4; i <= 8; ++i)
        Label6[i]->clear();
    ShowUnitMode(UnitMode::None);
    LabelFwSetupRevision->clear();
    LabelFwCalRevision->clear();
    LabelCalibrationStatus->hide();
    for (QPushButton* b : cmdCalibrate)
        b->hide();
}

bool FormMain::StartLibrary()
{
    if (StartUsbLibrary() == 1) {
        bPortErrorShown = true;
        return true;
    }
    return false;
}

void FormMain::Message(const std::string& text)
{
    MsgBox(this, QString::fromStdString(text));
}

void FormMain::OpenPortFlashSpeed()
{
    Session.StopPolling();
    Session.ClosePort();
    if (!Session.OpenPort(ComPort, true)) {
        ManageButtonStates(0, false);
        ManageImages(0);
        return;
    }
    bPortErrorShown = false;
}

void FormMain::mnuCom1_Click(int16_t index)
{
    if (Module.ModuleBusy)
        return;  // the download addresses the unit of this connection
    for (int i = 1; i <= UsbEntry; ++i)
        mnuCom1[i]->setChecked(i == index);
    if (UpdateRunning)
        EndUpdate();  // the user leaves the unit: the window no longer waits for it
    ComPort = index;
    State.Settings.SettingsComPort = std::to_string(index);
    SaveSettings(State.Settings);
    if (index == UsbEntry && frmConfiguration->isVisible())
        frmConfiguration->hide();
    Connect();
    ShowModuleFrameInView();
}

// ---- receive path and timers

void FormMain::MSComm1_OnComm()
{
    Session.OnComm(MSComm1->CommEvent);
}

void FormMain::tmrPoll_Timer()
{
    Session.OnPollTimer(SerialMode());
}

void FormMain::tmrGuard_Timer()
{
    Session.OnGuardTimer();
}

void FormMain::TimerCmdResponseDelay_Timer()
{
    TimerCmdResponseDelay->stop();
    State.ConfigSource = ConfigFromAcceptor;
    ShowConfigurationRead();
    RecordButtonsEnabled(true);
    // An update paces the link with its own guard; a poll now would end it.
    if (!UpdateRunning)
        Session.RestartPolling();
}

void FormMain::RecordButtonsEnabled(bool enabled)
{
    frmConfiguration->cmdDefault->setEnabled(enabled);
    frmConfiguration->cmdLoad->setEnabled(enabled);
}

// ---- what the session asks of the window

void FormMain::ShowLinkLost()
{
    ShowDisconnected();
    frmConfiguration->txtSerial->clear();
    if (!HexLoading && !UpdateRunning) {  // a file being read, or an update, keeps its progress showing
        lblDisplay->clear();
        ProgressBar1->setValue(0);
    }
    ManageButtonStates(0, false);
    ManageImages(0);
    ClearIdentification();
    ShowCalibration(false);
    setWindowTitle(ProgramTitle);
    FlashInhibit |= InhibitNoAcceptor;
}

void FormMain::Reconnect()
{
    Connect();
}

void FormMain::PollTickChecked()
{
    FlashInhibit &= ~InhibitUpdateRequested;
    // An image of no known variant shows no code, and no acceptor's code matches it.
    const uint16_t imageCode = Firmware.ImageVariant != 0 ? Firmware.ImageCode : 0;
    if (Session.State().AcceptorCode == 0 || Session.State().AcceptorCode == imageCode)
        FlashInhibit &= ~InhibitOtherAcceptorCode;
    else
        FlashInhibit |= InhibitOtherAcceptorCode;
    if (unitMode_ == UnitMode::ProgramMode || ImageNamedAsAcceptor() || SuperUserMode == 2)
        FlashInhibit &= ~InhibitOtherVariant;
    else
        FlashInhibit |= InhibitOtherVariant;
    if ((FlashInhibit != 0 && SuperUserMode != 2) || Busy() || RebootWaiting())
        cmdFlashRqt->setEnabled(false);
    else if (HexFileLoaded && Firmware.analysed)  // never for an image that cannot be sent
        cmdFlashRqt->setEnabled(true);
}

LocalTime FormMain::LocalNow() const
{
    return LocalTimeNow();
}

// ---- what the session has the window show

void FormMain::ShowDisconnected()
{
    Label7[0]->setText("DISCONNECTED");
    Session.ForgetAcceptor();
}

void FormMain::ShowUnitMode(UnitMode mode)
{
    unitMode_ = mode;
    Label10->setText(mode == UnitMode::ProgramMode ? "PROGRAM MODE"
                     : mode == UnitMode::Restricted ? "RESTRICTED UNIT"
                                                    : "");
}

void FormMain::ClearIdentification()
{
    for (int i = 4; i <= 8; ++i)
        Label6[i]->clear();
    for (QLabel* l : {frmConfiguration->lblCSoftware, frmConfiguration->lblCVersion, frmConfiguration->lblCSerial,
                      LabelFwSetupRevision, LabelFwCalRevision, frmConfiguration->LabelEeSetupRevision,
                      frmConfiguration->LabelEeCalRevision})
        l->clear();
    SetMachineName("");
}

void FormMain::ShowIdentification(const IdentifiedAcceptor& acceptor)
{
    Label6[4]->setText(QString::fromStdString(acceptor.name));
    SetMachineName(Label6[4]->text());
    setWindowTitle(QString(ProgramTitle) + "-" + Label6[4]->text());
    if (acceptor.programMode) {
        ShowUnitMode(UnitMode::ProgramMode);
        for (int i = 5; i <= 8; ++i)
            Label6[i]->clear();
        for (QLabel* l : {frmConfiguration->lblCSoftware, frmConfiguration->lblCVersion, frmConfiguration->lblCSerial,
                          LabelFwSetupRevision, LabelFwCalRevision, frmConfiguration->LabelEeSetupRevision,
                          frmConfiguration->LabelEeCalRevision})
            l->clear();
    } else {
        ShowUnitMode(acceptor.restricted ? UnitMode::Restricted : UnitMode::None);
        Label6[8]->setText(Latin1(acceptor.serial));
        frmConfiguration->lblCSerial->setText(Label6[8]->text());
        if (frmConfiguration->txtSerial->text().isEmpty())  // an edited serial number survives later polls
            frmConfiguration->txtSerial->setText(Label6[8]->text());
        Label6[5]->setText(Latin1(acceptor.info));
        Label6[6]->setText(Latin1(acceptor.software));
        frmConfiguration->lblCSoftware->setText(Label6[6]->text());
        Label6[7]->setText(Latin1(acceptor.version));
        frmConfiguration->lblCVersion->setText(Label6[7]->text());
    }
    if (const auto& controls = acceptor.controls) {
        if (controls->billHoldAndCcTalk) {
            frmConfiguration->chkBill_Hold->setVisible(*controls->billHoldAndCcTalk);
            frmConfiguration->chkCCTalk->setVisible(*controls->billHoldAndCcTalk);
        }
        if (controls->escrowTime)
            frmConfiguration->frmEscrowTime->setVisible(*controls->escrowTime);
    }
    FlashInhibit &= ~InhibitNoAcceptor;
    Label7[0]->setText("HARDWARE FOUND");
    // During an update's last stage the acceptor answers polls, but nothing else may start yet.
    ManageButtonStates(State.AcceptorVariant, !UpdateRunning);
    ManageImages(State.AcceptorVariant);
}

void FormMain::ShowFactoryRevisions(const std::string& setupHex, const std::string& calibrationHex)
{
    LabelFwSetupRevision->setText(QString::fromStdString(setupHex));
    frmConfiguration->LabelEeSetupRevision->setText(LabelFwSetupRevision->text());
    LabelFwCalRevision->setText(QString::fromStdString(calibrationHex));
    frmConfiguration->LabelEeCalRevision->setText(LabelFwCalRevision->text());
}

void FormMain::ShowCalibration(bool calibrated)
{
    LabelCalibrationStatus->setText(calibrated ? "Unit Calibrated" : "Unit Not Calibrated");
    SetTextColour(LabelCalibrationStatus, calibrated ? ColourBlack : ColourRed);
}

void FormMain::FactoryCopyOutOfReach(int32_t address)
{
    MsgBox(this, QString("The note acceptor gives address %1 for its factory configuration, too near the end of "
                         "its memory for the 256 bytes to be read there. Its factory values were not read.")
                     .arg(QString::number(address, 16).toUpper().rightJustified(4, '0')));
}

void FormMain::ShowConfiguration()
{
    ShowConfiguration(State.CurrentRecord, State.AcceptorVariant);
}

void FormMain::ShowConfigurationRead()
{
    ShowConfiguration(State.CurrentRecord, State.AcceptorVariant);
    FlashConfigFrame(ColourGreen);
}

void FormMain::ReportShortConfiguration(int received, int needed)
{
    MsgBox(this, QString("The acceptor sent %1 of the %2 bytes of its configuration; nothing was changed.")
                     .arg(received)
                     .arg(needed));
}

void FormMain::WaitForReboot(int ms)
{
    SetTextColour(frmConfiguration->LabelNaStatusMessage, ColourYellow);
    frmConfiguration->LabelNaStatusMessage->setText("Waiting for note acceptor to reboot.");
    TimerCmdResponseDelay->start(ms);
    // The unit is shown with the written record once it is back: nothing may replace that record
    // meanwhile, and an update would meet a unit that is restarting.
    RecordButtonsEnabled(false);
    cmdFlashRqt->setEnabled(false);
}

void FormMain::ShowAuditReply(const Bytes& frame)
{
    FormAudit::Default().FillFromReply(frame, State, Session.State().FirmwareVersionText);
}

void FormMain::ShowDeviceProgrammed()
{
    ProgressBar1->setValue(100);  // the blocks' count includes records that are never sent
    lblDisplay->setText("Device Programmed Successfully");
    ShowUnitMode(UnitMode::None);
    if (UpdateRunning)
        EndUpdate();
}

}  // namespace kovrin
