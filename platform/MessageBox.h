#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace platform {

enum MessageBoxStyle : unsigned {
    MB_OK = 0x0000,
    MB_YESNO = 0x0004,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030, // the warning icon
    MB_ICONWARNING = MB_ICONEXCLAMATION,
    MB_ICONINFORMATION = 0x0040,
};

// The button pressed, as a message box returns it.
enum MessageBoxResult { IDYES = 6, IDNO = 7 };

struct MessageBoxRequest
{
    QString caption;
    QString text;
    unsigned style;
};

// Shows a modal message box with an OK button, or Yes and No buttons with
// MB_YESNO (No is the default: a question asked before something happens
// is answered No by a stray Enter). The caption is the application title:
// the program file's name without its extension. Returns IDOK (1), IDYES
// or IDNO.
int AfxMessageBox(const QString &text, unsigned style = MB_OK, QWidget *parent = nullptr);

QString ApplicationTitle();

// Tests (and scripted runs) may take the boxes instead of showing them.
// The hook gets every box and returns the button pressed.
using MessageBoxHook = std::function<int(const MessageBoxRequest &)>;
void SetMessageBoxHook(MessageBoxHook hook);

} // namespace platform
