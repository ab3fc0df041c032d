// Reading and writing the configuration, on whichever device the port menu chose.

#include <QLabel>
#include <QFrame>
#include <QScrollBar>

#include "app/config/colours.h"
#include "app/config/eeprom_map.h"
#include "app/config/screen/form_warning.h"
#include "app/config/screen_values.h"
#include "app/mainwindow/form_main.h"
#include "app/widgets/message_seam.h"

namespace kovrin {

bool FormMain::ConfigurationPossible()
{
    const std::string refusal = NoLayoutText(State.AcceptorVariant);
    if (refusal.empty())
        return true;
    MsgBox(this, QString::fromStdString(refusal));
    return false;
}

void FormMain::cmdConfig_Click()
{
    frmConfiguration->cmdConfig_Click();
    // The scroll bars stay above the frame that now lies over the panel.
    HScroll1->raise();
    VScroll1->raise();
    Frame9->raise();
}

void FormMain::cmdRefresh_Click()
{
    programmer_->ReadConfiguration(ModuleConfigTarget(), State.AcceptorVariant, State.CurrentRecord);
}

void FormMain::cmdSend_Click()
{
    if (!DeviceConnected()) {
        MsgBox(this, "Device not connected");
        return;
    }
    if (!ConfigurationPossible())
        return;
    // The module takes a configuration for the loaded image, not for a unit on the serial port.
    if (SerialMode() && State.ConfigSource == ConfigOfAnotherModel) {
        MsgBox(this, "Read the configuration of the attached note acceptor first: the one shown was of another model.");
        return;
    }
    if (const std::string refusal = programmer_->RecordRefusal(State.CurrentRecord.VariantCode, State.AcceptorVariant);
        !refusal.empty()) {
        MsgBox(this, QString::fromStdString(refusal));
        return;
    }
    if (!frmConfiguration->ValidateConfigurationFields()) {
        MsgBox(this, "Invalid configuration");
        return;
    }
    programmer_->BeginConfigurationWrite();
    const auto giveUp = [this] {
        ManageButtonStates(State.AcceptorVariant, true);
        programmer_->AbandonConfigurationWrite();
    };
    if (State.ConfigSource == ConfigFromDefaults && !AskDefaultsWarning(frmWarning, this)) {
        giveUp();
        return;
    }
    EepromRecord edited = State.CurrentRecord;
    if (!frmConfiguration->ReadConfigurationScreen(edited)) {
        giveUp();
        return;
    }
    State.CurrentRecord = edited;
    programmer_->WriteConfiguration(State.CurrentRecord, ModuleConfigTarget());
}

void FormMain::ConfigurationWriteRefused()
{
    ManageButtonStates(State.AcceptorVariant, true);
    MsgBox(this, "The note acceptor did not report its audit counters, so its configuration was not written. "
                 "Nothing was sent.");
}

void FormMain::ConfigurationWriteUnconfirmed()
{
    // The screen must no longer claim to show what the unit holds.
    const QString text = "The acceptor did not confirm the configuration write: it may not hold the new settings.";
    SetTextColour(frmConfiguration->LabelNaStatusMessage, ColourRed);
    frmConfiguration->LabelNaStatusMessage->setText(text);
    ManageButtonStates(State.AcceptorVariant, true);
    MsgBox(this, text);
}

bool FormMain::ExtractConfigFromImage()
{
    const auto config = kovrin::ExtractConfigFromImage(Firmware);
    if (!config)
        return false;
    State.AcceptorVariant = Firmware.ImageVariant;
    State.DecodeEepromImage(State.FactoryRecord, *config, 0);
    ShowModuleButtons();  // the buttons of the image's variant
    return true;
}

}  // namespace kovrin
