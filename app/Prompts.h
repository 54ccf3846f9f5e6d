#pragma once

// What the window tells and asks the person in boxes of their own: a
// failure, a note, a Yes/No question, a file to open. The boxes carry the
// program's title (its file's name without the extension). Tests answer
// them through a hook instead of showing them.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace prompts {

enum class Icon { Error, Warning, Information, Question };

struct MessageRequest
{
    QString caption;
    QString text;
    Icon icon = Icon::Error;
    bool question = false; // Yes and No, No the default
};

// A file picker for one image: Qt's name filters ("uImage Files (uImage*)",
// "All Files (*)"), the suffix added to a name typed without one, the name
// offered first (one with wildcards only repeats the filter and is not
// offered). Only an existing file can be chosen.
struct FileRequest
{
    QStringList nameFilters;
    QString defaultSuffix;
    QString initialFileName;
    bool existingFileOnly = true;
};

void tell(QWidget *parent, const QString &text, Icon icon = Icon::Error);
// True for Yes. A question asked before something happens is answered No
// by a stray Enter.
bool ask(QWidget *parent, const QString &question, Icon icon = Icon::Question);
// The chosen file's path in the system's separators; nothing for Cancel.
std::optional<QString> chooseFile(QWidget *parent, const FileRequest &request);

// Sets a Qt file dialog up as the request asks.
void configureFileDialog(QFileDialog &dialog, const FileRequest &request);

QString applicationTitle();

// Tests take the boxes instead of showing them: the message hook gets every
// box and returns the answer to a question (true: Yes); the file hook
// returns the chosen path, or nothing for Cancel.
using MessageHook = std::function<bool(const MessageRequest &)>;
using FileHook = std::function<std::optional<QString>(const FileRequest &)>;
void setMessageHook(MessageHook hook);
void setFileHook(FileHook hook);

} // namespace prompts
