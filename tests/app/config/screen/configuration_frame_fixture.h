/*
 * Provides FrameTest, whose SetUp builds a ConfigurationFrame over a FakeHost and a ProgramState
 * of its own. Every message box and file dialog the frame opens is routed into recorded lists.
 * Tests script file dialogs by queuing answers, inspect messages and dialogs afterwards, and read
 * FakeHost's fields to see what the frame asked of its host.
 */
#pragma once
// A configuration frame on a fake main window, with scripted message boxes
// and file dialogs, and a program state of its own.

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

#include "app/config/eeprom_map.h"
#include "app/config/program_state.h"
#include "app/config/screen/configuration_frame.h"
#include "app/settings/program_settings.h"
#include "app/widgets/message_seam.h"

namespace kovrin::test {

// Records the frame's requests and answers from plain flags that tests set before acting.
struct FakeHost : ConfigHost {
    explicit FakeHost(ProgramState& s) : state(s) {}
    ProgramState& state;
    // True means a serial connection: ConfiguresLoadedImage then returns false.
    bool serial = true;
    bool firmwareLoaded = false;
    bool imageHoldsConfig = false;
    uint8_t imageVariant = 5;
    std::vector<int32_t> flashes;
    std::vector<bool> moduleList;
    int auditHidden = 0;

    bool ConfiguresLoadedImage() const override { return !serial; }
    void FlashConfigFrame(int32_t colour) override { flashes.push_back(colour); }
    bool FirmwareImageLoaded() const override { return firmwareLoaded; }
    // When allowed, sets the acceptor variant to imageVariant and replaces FactoryRecord with a
    // zeroed record carrying revisions 2 and 4 and an eleven-character serial.
    bool ExtractConfigFromImage() override
    {
        if (!imageHoldsConfig)
            return false;
        state.AcceptorVariant = imageVariant;
        state.FactoryRecord = {};
        state.FactoryRecord.SetupRevision = 2;
        state.FactoryRecord.CalibrationRevision = 4;
        const char serialNumber[] = "TK98765432X";
        // Copies the 11 characters without the terminating zero.
        std::copy(serialNumber, serialNumber + 11, state.FactoryRecord.SerialNumber.begin());
        return true;
    }
    QString FirmwareModelName() const override { return "TYX Sarnel"; }
    void ShowModuleList(bool shown) override { moduleList.push_back(shown); }
    void HideModuleAuditData() override { ++auditHidden; }
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        state.Settings.SettingsFilePath = Path("Kovrin.ini").toStdString();
        state.LoadEepromDefaults(state.CurrentRecord);
        SetMessageHandler([this](const MessageRequest& m) {
            messages.push_back(m);
            // Boxes offering Ok and Cancel are answered Cancel and all others Ok, so every
            // question from the frame is declined.
            return m.buttons == MsgButtons::OkCancel ? MsgResult::Cancel : MsgResult::Ok;
        });
        // Each dialog takes the next queued answer. A nullopt or an empty queue means cancel,
        // while an empty QString is a typed empty name.
        SetFileDialogHandler([this](const FileDialogRequest& r) -> std::optional<QString> {
            dialogs.push_back(r);
            if (answers.empty())
                return std::nullopt;  // cancelled
            const std::optional<QString> a = answers.front();
            answers.pop_front();
            return a;
        });
        window = std::make_unique<QWidget>();
        // The window owns the frame as its parent, so this pointer stays valid until TearDown
        // resets window.
        frame = new ConfigurationFrame(host, state, window.get());
        frame->InitConfigLists();
    }

    void TearDown() override
    {
        // The frame is destroyed with its window before the handlers it uses are cleared.
        window.reset();
        SetMessageHandler(nullptr);
        SetFileDialogHandler(nullptr);
    }

    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    std::vector<QString> MessageTexts() const
    {
        std::vector<QString> out;
        for (const MessageRequest& m : messages)
            out.push_back(m.text);
        return out;
    }

    // Uses the free LoadEepromDefaults with an explicit variant, unlike SetUp, which fills
    // CurrentRecord through the state's member.
    static EepromRecord DefaultsOf(uint8_t variant)
    {
        EepromRecord r;
        LoadEepromDefaults(r, variant);
        return r;
    }

    QTemporaryDir dir;
    ProgramState state;
    // Declared after state, which it holds by reference, so state is constructed first.
    FakeHost host{state};
    std::unique_ptr<QWidget> window;  // the main window's place
    ConfigurationFrame* frame = nullptr;
    std::vector<MessageRequest> messages;
    std::vector<FileDialogRequest> dialogs;
    std::deque<std::optional<QString>> answers;
};

}  // namespace kovrin::test
