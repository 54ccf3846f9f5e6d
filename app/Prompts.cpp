/*
 * Shows message boxes and file pickers, or passes the request to a hook when one is set. tell()
 * and ask() both go through show(), while chooseFile() checks a hook of its own. The hooks are
 * looked up on each call, so a change takes effect with the next box.
 */
#include "app/Prompts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace prompts {

namespace {

MessageHook &messageHook()
{
    // Created on first use, so a hook can be set regardless of the order in which other static
    // objects are built. It starts empty, which means real boxes.
    static MessageHook hook;
    return hook;
}

FileHook &fileHook()
{
    static FileHook hook;
    return hook;
}

QMessageBox::Icon boxIcon(Icon icon)
{
    switch (icon) {
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A plain message has only Ok and so returns false; for a question, anything but Yes is false.
bool show(QWidget *parent, const MessageRequest &request)
{
    if (messageHook())
        return messageHook()(request);
    // Without a parent, the box attaches to the active window, if there is one.
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(boxIcon(request.icon), request.caption, request.text,
                    request.question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    if (request.question)
        box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

QString applicationTitle()
{
    const QString path = QCoreApplication::applicationFilePath();
    // Only the last suffix is removed: "tool.v2.exe" becomes "tool.v2".
    return path.isEmpty() ? QCoreApplication::applicationName() : QFileInfo(path).completeBaseName();
}

void tell(QWidget *parent, const QString &text, Icon icon)
{
    show(parent, MessageRequest{applicationTitle(), text, icon, false});
}

bool ask(QWidget *parent, const QString &question, Icon icon)
{
    return show(parent, MessageRequest{applicationTitle(), question, icon, true});
}

void configureFileDialog(QFileDialog &dialog, const FileRequest &request)
{
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.existingFileOnly ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The dialog itself may rename files and make folders.
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.initialFileName.contains(QLatin1Char('*')) && !request.initialFileName.contains(QLatin1Char('?')))
        dialog.selectFile(request.initialFileName);
}

std::optional<QString> chooseFile(QWidget *parent, const FileRequest &request)
{
    if (fileHook()) {
        const std::optional<QString> chosen = fileHook()(request);
        if (!chosen)
            return std::nullopt;
        // Converted just like the picker's result below, so callers get the same form of path
        // either way.
        return QDir::toNativeSeparators(*chosen);
    }
    QFileDialog dialog(parent);
    configureFileDialog(dialog, request);
    // An empty selection counts as Cancel, which also keeps constFirst() from reading an empty
    // list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

void setMessageHook(MessageHook hook)
{
    // Setting an empty hook brings the real boxes back.
    messageHook() = std::move(hook);
}

void setFileHook(FileHook hook)
{
    fileHook() = std::move(hook);
}

} // namespace prompts
