/*
 * Routes every message box and file dialog through a replaceable handler. When SetMessageHandler
 * or SetFileDialogHandler has set one, MsgBox and FileDialog pass it the request and return its
 * answer. Otherwise they build and run the Qt dialog themselves. Each handler lives in a
 * function-local static, created on first use and shared by every caller. A file dialog's answer,
 * from either source, gets a save request's default suffix by the same rule.
 */
#include "app/widgets/message_seam.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QMessageBox>

namespace kovrin {

namespace {

// Empty until a handler is set; while it is empty, MsgBox shows the real box.
std::function<MsgResult(const MessageRequest&)>& Handler()
{
    static std::function<MsgResult(const MessageRequest&)> handler;
    return handler;
}

// Runs a modal box built from the request and maps the button pressed to a MsgResult.
MsgResult ShowMessageBox(QWidget* parent, const MessageRequest& m)
{
    QMessageBox box(parent);
    box.setWindowTitle(m.title);
    box.setText(m.text);
    box.setAccessibleName(m.title);
    switch (m.icon) {
    case MsgIcon::None:
        break;
    case MsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MsgIcon::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    switch (m.buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // Ok and any other value exec returns fall to Ok; only Cancel, Yes and No are told apart.
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return MsgResult::Cancel;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    default:
        return MsgResult::Ok;
    }
}

}  // namespace

MsgResult MsgBox(QWidget* parent, const QString& text, MsgButtons buttons, MsgIcon icon, const QString& title)
{
    const MessageRequest request{text, title, buttons, icon};
    // A set handler answers instead of the box, and `parent` is not passed to it.
    if (Handler())
        return Handler()(request);
    return ShowMessageBox(parent, request);
}

void SetMessageHandler(std::function<MsgResult(const MessageRequest&)> handler)
{
    // Assigning an empty function restores the real box for every later call.
    Handler() = std::move(handler);
}

namespace {

std::function<std::optional<QString>(const FileDialogRequest&)>& DialogHandler()
{
    static std::function<std::optional<QString>(const FileDialogRequest&)> handler;
    return handler;
}

// "Text (*.a)|*.a|All (*.*)|*.*" as the Qt dialog wants it: "Text (*.a);;All (*.*)".
QString QtFilter(const QString& filter)
{
    // Parts alternate description and pattern, and only the descriptions at even places are kept,
    // since each carries its pattern in parentheses. A last part without a partner is dropped: "A
    // (*.a)|*.a|B" gives "A (*.a)".
    const QStringList parts = filter.split('|');
    QStringList names;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        names << parts[i];
    return names.join(";;");
}

// The name the save dialog stands for: its own dialog adds the suffix before it asks about
// replacing a file, so the file asked about is the one written.
QString WithDefaultSuffix(const FileDialogRequest& request, const QString& path)
{
    // The path is unchanged unless this is a save with a default suffix and a non-empty path whose
    // file name has no suffix: "notes" with "txt" becomes "notes.txt", while "notes.md" stays as
    // it is.
    if (request.kind != FileDialogKind::Save || request.defaultSuffix.isEmpty() || path.isEmpty() ||
        !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + "." + request.defaultSuffix;
}

}  // namespace

std::optional<QString> FileDialog(QWidget* parent, const FileDialogRequest& request)
{
    if (DialogHandler()) {
        const std::optional<QString> chosen = DialogHandler()(request);
        // A handler's answer gets the suffix the Qt save dialog would add itself, so a test sees
        // the same path.
        return chosen ? std::optional<QString>(WithDefaultSuffix(request, *chosen)) : std::nullopt;
    }
    QFileDialog dialog(parent, request.title, request.folder, QtFilter(request.filter));
    dialog.setAccessibleName(request.title);
    dialog.setAcceptMode(request.kind == FileDialogKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.kind == FileDialogKind::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Replacing a file is confirmed only when the request asks for it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (request.kind == FileDialogKind::Save)
        dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog with nothing selected gives an empty path rather than nullopt, so callers
    // can tell a cancel from an empty answer. A suffix Qt already added leaves WithDefaultSuffix
    // with nothing to do.
    return files.isEmpty() ? QString() : WithDefaultSuffix(request, files.first());
}

void SetFileDialogHandler(std::function<std::optional<QString>(const FileDialogRequest&)> handler)
{
    DialogHandler() = std::move(handler);
}

}  // namespace kovrin
