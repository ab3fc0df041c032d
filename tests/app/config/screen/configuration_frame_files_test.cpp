/*
 * Tests how the configuration frame saves and loads .tyx files through the scripted dialogs of
 * FrameTest. Each test queues answers for the file dialog, then clicks save or calls
 * LoadConfigFile. It then checks the written bytes, the record in the program state, the
 * remembered path, the dialog requests and the messages. A load is accepted or refused by matching
 * the file's variant against the attached acceptor, or against the last identified one while none
 * answers. Every refusal must leave the record, the path and the flash list as they were.
 */
#include <QFile>
#include <QPushButton>

#include "app/config/config_file.h"
#include "app/settings/settings.h"
#include "tests/app/config/screen/configuration_frame_fixture.h"

namespace kovrin {
namespace {

using test::FrameTest;

class ConfigFileFlow : public FrameTest {
protected:
    // Saves the screen of a variant-5 acceptor to `name`; returns the saved record.
    EepromRecord SaveFromVariant5(const QString& name)
    {
        state.AcceptorVariant = 5;
        state.CurrentRecord = DefaultsOf(5);
        state.CurrentRecord.Block176[0] = 42;  // no control shows it
        frame->ShowConfiguration(state.CurrentRecord, 5);
        frame->txtScaling->setText("250");
        // The one queued answer is the save dialog's path; any further dialog would find the queue
        // empty and be cancelled.
        answers = {Path(name)};
        frame->cmdSave->click();
        // gtest evaluates the streamed text only when the expectation fails, so front() is reached
        // only when a message exists.
        EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        // Returns the record as the save left it, which callers compare with the file bytes and
        // with later loads.
        return state.CurrentRecord;
    }

    // Reads a whole file. A failed open is reported but still yields an empty array, which the
    // callers' size checks then catch.
    QByteArray FileBytes(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
};

TEST_F(ConfigFileFlow, SaveWritesTheScreenAndRemembersThePath)
{
    const EepromRecord saved = SaveFromVariant5("Shop.tyx");
    EXPECT_EQ(saved.ScalingFactor, 250);
    EXPECT_EQ(saved.Block176[0], 42);
    EXPECT_EQ(state.Settings.ConfigFilePath, Path("Shop.tyx").toStdString());
    const QByteArray bytes = FileBytes(Path("Shop.tyx"));
    // 601 is also the size the loader demands, as the short-file message shows. Asserting it first
    // keeps std::equal from reading past the array.
    ASSERT_EQ(bytes.size(), 601);
    const ConfigFileBytes expected = RecordToConfigFile(saved);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const uint8_t*>(bytes.data())));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, FileDialogKind::Save);
    EXPECT_EQ(dialogs[0].title, "Save Tyx Configuration");
    EXPECT_EQ(dialogs[0].filter, "TYX Config Files (*.tyx)|*.tyx|All Files (*.*)|*.*");
    // The save dialog must ask before overwriting an existing file.
    EXPECT_TRUE(dialogs[0].confirmOverwrite);
    // The settings file remembers it too.
    EXPECT_EQ(ReadSettingsFile(state.Settings.SettingsFilePath, dir.path().toStdString()).ConfigFilePath,
              state.Settings.ConfigFilePath);
}

TEST_F(ConfigFileFlow, SavedFileLoadsWithoutAcceptorAndWithVariant5NotWithVariant9)
{
    const EepromRecord saved = SaveFromVariant5("Five.tyx");
    // Variant 0 means no acceptor attached. Both it and the saving variant 5 must accept the file,
    // and each round resets record, source and flashes so one pass can't satisfy the next.
    for (uint8_t variant : {0, 5}) {
        state.AcceptorVariant = variant;
        state.CurrentRecord = DefaultsOf(variant);
        state.ConfigSource = ConfigFromDefaults;
        host.flashes.clear();
        answers = {Path("Five.tyx")};
        EXPECT_TRUE(frame->LoadConfigFile()) << int(variant);
        EXPECT_TRUE(state.CurrentRecord == saved) << int(variant);
        EXPECT_EQ(state.ConfigSource, ConfigFromFile);
        // Each successful load flashes the frame exactly once.
        EXPECT_EQ(host.flashes, std::vector<int32_t>{0xFFFF});
        EXPECT_EQ(frame->LabelNaStatusMessage->text(), "Configuration settings loaded from file Five.tyx.");
        EXPECT_EQ(frame->txtScaling->text(), "250");
    }
    ASSERT_EQ(dialogs.back().kind, FileDialogKind::Open);
    EXPECT_EQ(dialogs.back().title, "Load Tyx Configuration File");
    EXPECT_EQ(dialogs.back().filter, "Tyx Config File (*.tyx)|*.tyx|All files (*.*)|*.*");
    EXPECT_EQ(dialogs.back().fileName, "Five.tyx");

    state.AcceptorVariant = 9;
    state.Settings.ConfigFilePath = "/elsewhere/Before.tyx";
    state.CurrentRecord = DefaultsOf(9);
    const EepromRecord before = state.CurrentRecord;
    answers = {Path("Five.tyx")};  // then the dialog is cancelled
    // With variant 9 attached the file is refused. The frame asks again, the empty queue cancels
    // that dialog, and the call returns false.
    EXPECT_FALSE(frame->LoadConfigFile());
    EXPECT_EQ(messages.back().text, "Config file does not match attached note acceptor.");
    EXPECT_TRUE(state.CurrentRecord == before);
    // A refused load also keeps the previously remembered path.
    EXPECT_EQ(state.Settings.ConfigFilePath, "/elsewhere/Before.tyx");
}

// While no unit answers, a file must fit the one that answered last: the cable goes back to it.
TEST_F(ConfigFileFlow, WhileNoneAnswersAFileIsCheckedAgainstTheUnitLastIdentified)
{
    const EepromRecord saved = SaveFromVariant5("Five.tyx");
    // AcceptorVariant stays 0 throughout while last varies: 0 and the saving variant 5 load, 9 and
    // 7 are refused.
    const struct {
        uint8_t last;
        bool loaded;
    } cases[] = {{0, true}, {5, true}, {9, false}, {7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.last));
        state.AcceptorVariant = 0;
        state.LastIdentifiedVariant = c.last;
        state.CurrentRecord = DefaultsOf(0);
        state.ConfigSource = ConfigFromDefaults;
        const EepromRecord before = state.CurrentRecord;
        messages.clear();
        answers = {Path("Five.tyx")};  // then the dialog is cancelled
        EXPECT_EQ(frame->LoadConfigFile(), c.loaded);
        EXPECT_TRUE(state.CurrentRecord == (c.loaded ? saved : before));
        EXPECT_EQ(state.ConfigSource, c.loaded ? ConfigFromFile : ConfigFromDefaults);
        if (!c.loaded) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "Config file does not match the note acceptor last attached.");
        }
    }
}

TEST_F(ConfigFileFlow, BadFilesAreRefusedAndTheRecordStays)
{
    // A 100-byte file is too short for the 601-byte layout.
    QFile shortFile(Path("Short.tyx"));
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    shortFile.write(QByteArray(100, '\x55'));
    shortFile.close();
    QFile odd(Path("Wide.tyx"));
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    EepromRecord r = DefaultsOf(5);
    r.ScalingFactor = 70000;  // more than the layout holds
    const ConfigFileBytes b = RecordToConfigFile(r);
    odd.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
    odd.close();

    // Each case gives the dialog answer, the expected text and the box title. An empty text means
    // only "cannot be loaded" is checked. A typed empty name differs from a missing path only in
    // its title.
    const struct {
        std::optional<QString> answer;
        QString message;
        QString title;
    } cases[] = {
        {Path("Short.tyx"), "\"Short.tyx\" cannot be loaded: it holds 100 bytes, a Tyx configuration file holds 601.",
         "Kovrin"},
        {Path("Wide.tyx"), "", "Kovrin"},
        {Path("Missing.tyx"), "File not found!", "Kovrin"},
        {QString(""), "File not found!", "Open File Error"},
        {dir.path(), "File not found!", "Kovrin"},  // a folder is no file
    };
    // A non-default path, so any overwrite by a failed load would show.
    state.Settings.ConfigFilePath = "/kept/Last.tyx";
    const EepromRecord before = state.CurrentRecord;
    for (const auto& c : cases) {
        messages.clear();
        host.flashes.clear();
        answers = {c.answer};
        EXPECT_FALSE(frame->LoadConfigFile());
        ASSERT_EQ(messages.size(), 1u);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(messages[0].text, c.message);
        } else {
            EXPECT_TRUE(messages[0].text.contains("cannot be loaded")) << messages[0].text.toStdString();
        }
        EXPECT_EQ(messages[0].title, c.title);
        EXPECT_TRUE(state.CurrentRecord == before);
        EXPECT_EQ(state.Settings.ConfigFilePath, "/kept/Last.tyx");
        EXPECT_TRUE(host.flashes.empty());
    }
    // messages is cleared every round, so this checks only the last case's box.
    EXPECT_EQ(messages[0].buttons, MsgButtons::Ok);
}

TEST_F(ConfigFileFlow, AVariantWithoutALayoutLoadsOnlyWithNoAcceptor)
{
    QFile file(Path("Variant4.tyx"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EepromRecord r = DefaultsOf(5);
    // VariantCode 4 has no layout, yet the rest of the record is a valid variant-5 one.
    r.VariantCode = 4;
    const ConfigFileBytes b = RecordToConfigFile(r);
    file.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
    file.close();

    state.AcceptorVariant = 5;
    const EepromRecord before = state.CurrentRecord;
    // The nullopt cancels the dialog the frame reopens after the refusal.
    answers = {Path("Variant4.tyx"), std::nullopt};
    EXPECT_FALSE(frame->LoadConfigFile());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Config file does not match attached note acceptor.");
    EXPECT_TRUE(state.CurrentRecord == before);

    // With no acceptor attached the same file loads unchanged.
    state.AcceptorVariant = 0;
    messages.clear();
    answers = {Path("Variant4.tyx")};
    EXPECT_TRUE(frame->LoadConfigFile());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(state.CurrentRecord == r);
    EXPECT_EQ(state.ConfigSource, ConfigFromFile);
}

TEST_F(ConfigFileFlow, SaveRefusalsLeaveRecordPathAndFiles)
{
    state.AcceptorVariant = 7;
    state.CurrentRecord = DefaultsOf(7);
    state.CurrentRecord.EscrowTime = 30;
    frame->ShowConfiguration(state.CurrentRecord, 7);
    state.Settings.ConfigFilePath = "/kept/Last.tyx";
    const EepromRecord before = state.CurrentRecord;

    // An empty queue cancels the dialog; a cancelled save shows no message.
    answers = {};  // cancelled
    frame->cmdSave_Click();
    EXPECT_TRUE(messages.empty());

    // An empty typed name asks for one, and the nullopt cancels the repeated dialog, so exactly
    // one message appears.
    answers = {QString(""), std::nullopt};
    frame->cmdSave_Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Please type in the file name.");

    // A zero scaling factor fails validation before any file is created.
    frame->txtScaling->setText("0");
    answers = {Path("Invalid.tyx")};
    frame->cmdSave_Click();
    EXPECT_EQ(messages.back().text, "Scaling Factor error");
    EXPECT_FALSE(QFile::exists(Path("Invalid.tyx")));

    frame->txtScaling->setText("300");
    // The folder doesn't exist under the temporary dir, so writing fails with a message.
    answers = {Path("no/such/folder/Config.tyx")};
    frame->cmdSave_Click();
    EXPECT_TRUE(messages.back().text.startsWith("The configuration could not be saved")) << messages.back().text.toStdString();

    // None of the refusals changed the record or the remembered path.
    EXPECT_TRUE(state.CurrentRecord == before);
    EXPECT_EQ(state.Settings.ConfigFilePath, "/kept/Last.tyx");
}

}  // namespace
}  // namespace kovrin
