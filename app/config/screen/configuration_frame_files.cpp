// Opening and closing the frame, defaults, and configuration files.

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include "app/config/colours.h"
#include "app/config/config_file.h"
#include "app/config/eeprom_map.h"
#include "app/config/screen/configuration_frame.h"
#include "app/core/acceptor_variants.h"
#include "app/settings/program_settings.h"
#include "app/settings/settings.h"
#include "app/widgets/message_seam.h"

namespace kovrin {

namespace {

// Gives an empty folder when no path is remembered; otherwise gives the directory of the
// remembered file, made absolute.
QString Preset(const std::string& path)
{
    return path.empty() ? QString() : QFileInfo(QString::fromStdString(path)).absolutePath();
}

// The first ten bytes of a serial number, one character per byte.
QString SerialText10(const EepromRecord& record)
{
    // Each of exactly ten bytes becomes the character with that code, zero bytes included, so
    // SerialNumber must hold at least ten bytes.
    QString text;
    for (size_t i = 0; i < 10; ++i)
        text += QChar(record.SerialNumber[i]);
    return text;
}

}  // namespace

// The revisions always come from FactoryRecord, while the serial comes from `serialSource`. A file
// loaded for the image therefore shows the file's serial next to the image's revisions.
void ConfigurationFrame::ShowModuleSerialAndRevisions(const EepromRecord& serialSource)
{
    lblCMachine->setText(host_.FirmwareModelName());
    lblCMachine_Change();
    LabelEeSetupRevision->setText(QString::number(state_.FactoryRecord.SetupRevision));
    LabelEeCalRevision->setText(QString::number(state_.FactoryRecord.CalibrationRevision));
    txtSerial->clear();
    txtSerial->setText(SerialText10(serialSource));
    // lblCSerial mirrors the serial just shown; ScreenToRecord reads it back and parses a ccTalk
    // serial from it once it has ten or more characters.
    lblCSerial->setText(txtSerial->text());
}

void ConfigurationFrame::cmdConfig_Click()
{
    // Only in loaded-image mode is CurrentRecord rebuilt, and the order matters: the image must be
    // loaded, its block extracted into FactoryRecord and AcceptorVariant, and only then are that
    // variant's defaults loaded. Otherwise the record is shown as the state already holds it.
    if (host_.ConfiguresLoadedImage()) {
        if (!host_.FirmwareImageLoaded()) {
            MsgBox(this, "Must load a valid Tyx firmware file first");
            return;
        }
        if (!host_.ExtractConfigFromImage()) {
            MsgBox(this, "The loaded firmware file holds no note acceptor configuration.");
            return;
        }
        if (const CodecResult defaults = state_.LoadEepromDefaults(state_.CurrentRecord); !defaults) {
            MsgBox(this, QString::fromStdString(NoLayoutText(state_.AcceptorVariant)));
            return;
        }
        state_.ConfigSource = ConfigFromDefaults;  // so a send asks before writing defaults
        // The module serial and revisions are shown only for a variant whose row has a nonzero
        // ModuleFirmwareId.
        if (VariantRow(state_.CurrentRecord.VariantCode).ModuleFirmwareId != 0)
            ShowModuleSerialAndRevisions(state_.FactoryRecord);
    }
    ShowConfiguration(state_.CurrentRecord, state_.AcceptorVariant);
    // The module list is hidden before the frame is shown and raised above it; closing the frame
    // brings the list back.
    host_.ShowModuleList(false);
    show();
    raise();
    host_.HideModuleAuditData();
}

void ConfigurationFrame::cmdConfigClose_Click()
{
    hide();
    if (host_.ConfiguresLoadedImage())
        host_.ShowModuleList(true);
}

void ConfigurationFrame::cmdDefault_Click()
{
    // An acceptor without a layout has neither factory values nor defaults we could show.
    if (const std::string noLayout = NoLayoutText(state_.AcceptorVariant); !noLayout.empty()) {
        MsgBox(this, QString::fromStdString(noLayout));
        return;
    }
    // The flash colour matches the status line: yellow for factory values, red for defaults.
    if (state_.FactoryConfigValid) {
        state_.CurrentRecord = state_.FactoryRecord;
        state_.CurrentRecord.VariantCode = state_.AcceptorVariant;  // the unit's own values, whatever its copy says
        state_.ConfigSource = ConfigFromFactory;
        host_.FlashConfigFrame(ColourYellow);
    } else {
        // For a record of another model, LoadUnitDefaults is used; otherwise the defaults are
        // loaded into CurrentRecord itself.
        if (state_.ConfigSource == ConfigOfAnotherModel)
            state_.LoadUnitDefaults();
        else
            state_.LoadEepromDefaults(state_.CurrentRecord);
        state_.ConfigSource = ConfigFromDefaults;
        host_.FlashConfigFrame(ColourRed);
    }
    ShowConfiguration(state_.CurrentRecord, state_.AcceptorVariant);
}

void ConfigurationFrame::cmdLoad_Click()
{
    LoadConfigFile();
}

bool ConfigurationFrame::LoadConfigFile()
{
    // Every failure shows a message and reopens the dialog. Only a cancelled dialog returns false,
    // and only a taken file returns true.
    for (;;) {
        FileDialogRequest request;
        request.kind = FileDialogKind::Open;
        request.title = "Load Tyx Configuration File";
        request.filter = "Tyx Config File (*.tyx)|*.tyx|All files (*.*)|*.*";
        request.folder = Preset(state_.Settings.ConfigFilePath);
        request.fileName = QString::fromStdString(FileNameFromPath(state_.Settings.ConfigFilePath));
        const std::optional<QString> chosen = FileDialog(this, request);
        if (!chosen)
            return false;
        // The remembered path changes only once the file has been taken.
        const std::string path = chosen->toStdString();
        // An empty path and a path that is not a regular file both lead back to the dialog.
        if (path.empty()) {
            MsgBox(this, "File not found!", MsgButtons::OkCancel, MsgIcon::Exclamation, "Open File Error");
            continue;
        }
        if (!QFileInfo(*chosen).isFile()) {
            MsgBox(this, "File not found!");
            continue;
        }
        const ConfigFileResult file = ReadConfigFile(path);
        if (!file.record) {
            MsgBox(this, QString::fromStdString(file.error));
            continue;
        }
        // While none answers, the file must fit the unit that answered last: the cable goes back to it.
        const uint8_t unit = state_.AcceptorVariant != 0 ? state_.AcceptorVariant : state_.LastIdentifiedVariant;
        // Example: with no acceptor answering (0) and 3 as the last identified variant, only a
        // file with VariantCode 3 is taken. When both are 0, any file is accepted.
        if (unit != 0 && file.record->VariantCode != unit) {
            MsgBox(this, state_.AcceptorVariant != 0 ? "Config file does not match attached note acceptor."
                                                     : "Config file does not match the note acceptor last attached.");
            continue;
        }
        // The record, its source and the remembered path are set before the screen is redrawn, and
        // the settings are saved after.
        state_.CurrentRecord = *file.record;
        state_.ConfigSource = ConfigFromFile;
        state_.Settings.ConfigFilePath = path;
        ShowConfiguration(state_.CurrentRecord, state_.AcceptorVariant);
        SaveSettings(state_.Settings);
        host_.FlashConfigFrame(ColourYellow);
        if (host_.ConfiguresLoadedImage() && VariantRow(state_.CurrentRecord.VariantCode).ModuleFirmwareId != 0)
            ShowModuleSerialAndRevisions(state_.CurrentRecord);
        return true;
    }
}

void ConfigurationFrame::cmdSave_Click()
{
    std::string path;
    // A cancel leaves without saving, and an empty name asks again. The checks below run only
    // after a name has been chosen, so a failing check drops that name.
    for (;;) {
        FileDialogRequest request;
        request.kind = FileDialogKind::Save;
        request.title = "Save Tyx Configuration";
        request.filter = "TYX Config Files (*.tyx)|*.tyx|All Files (*.*)|*.*";
        request.folder = Preset(state_.Settings.ConfigFilePath);
        request.fileName = QString::fromStdString(FileNameFromPath(state_.Settings.ConfigFilePath));
        request.confirmOverwrite = true;
        const std::optional<QString> chosen = FileDialog(this, request);
        if (!chosen)
            return;
        if (chosen->isEmpty()) {
            MsgBox(this, "Please type in the file name.");
            continue;
        }
        path = chosen->toStdString();
        break;
    }
    if (!ValidateConfigurationFields())
        return;
    // A record of a variant without a layout would make a file that no one can load.
    if (const std::string noLayout = NoLayoutText(state_.CurrentRecord.VariantCode); !noLayout.empty()) {
        MsgBox(this, QString::fromStdString(noLayout));
        return;
    }
    // The screen is read into a copy; CurrentRecord and the remembered path change only after the
    // file is written, so a failed read or write leaves the state as it was.
    EepromRecord edited = state_.CurrentRecord;
    if (!ReadConfigurationScreen(edited))
        return;
    if (const std::string error = WriteConfigFile(path, edited); !error.empty()) {
        MsgBox(this, QString::fromStdString(error));
        return;
    }
    state_.CurrentRecord = edited;
    state_.Settings.ConfigFilePath = path;
    SaveSettings(state_.Settings);
}

}  // namespace kovrin
