/*
 * Turns Windows-style message box calls into QMessageBox dialogs, or passes them to a replaceable
 * hook that then decides the result without a dialog being shown.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace platform {

namespace {
MessageBoxHook &hook()
{
    static MessageBoxHook instance;
    return instance;
}
} // namespace

void SetMessageBoxHook(MessageBoxHook newHook)
{
    hook() = std::move(newHook);
}

QString ApplicationTitle()
{
    const QString path = QCoreApplication::applicationFilePath();
    // Only the last suffix is dropped: "tool.v2.exe" gives "tool.v2".
    return path.isEmpty() ? QCoreApplication::applicationName() : QFileInfo(path).completeBaseName();
}

int AfxMessageBox(const QString &text, unsigned style, QWidget *parent)
{
    const MessageBoxRequest request{ApplicationTitle(), text, style};
    if (hook())
        return hook()(request);

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The style packs icon and buttons into separate hex digits: 0x34 gives 0x30 here, the warning
    // icon, and 0x04 below, Yes and No.
    switch (style & 0xF0) {
    case MB_ICONERROR:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    if (!parent)
        parent = QApplication::activeWindow();
    const bool question = (style & 0x0F) == MB_YESNO;
    QMessageBox box(icon, request.caption, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    parent);
    if (question) {
        box.setDefaultButton(QMessageBox::No);
        // Any outcome but Yes, such as closing the box, counts as No.
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.exec();
    return 1; // IDOK
}

} // namespace platform
