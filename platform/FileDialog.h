#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace platform {

enum FileDialogFlags : unsigned {
    OFN_HIDEREADONLY = 0x0004,
    OFN_FILEMUSTEXIST = 0x1000,
};

// A classic filter, "Text (*.a)|*.a|All Files (*.*)|*.*||", in the form of
// Qt's file dialogs: "Text (*.a);;All Files (*)". Patterns separated by ';'
// become blank-separated, and "*.*" becomes "*" so that names without a dot
// (uImage) are offered too.
QStringList TranslateFilter(const QString &classicFilter);

struct FileDialogRequest
{
    QStringList nameFilters; // translated, the first shown first
    QString defaultExtension;
    QString initialFileName;
    unsigned flags = 0;
    bool open = true; // false: a save dialog
};

// Sets a Qt file dialog up as the request asks.
void ConfigureFileDialog(QFileDialog &dialog, const FileDialogRequest &request);

// A modal file-open (or save) dialog in the manner of the classic one.
class CFileDialog
{
public:
    CFileDialog(bool openFileDialog, const QString &defaultExtension, const QString &fileName, unsigned flags,
                const QString &filter, QWidget *parent);

    int DoModal(); // IDOK or IDCANCEL
    QString GetPathName() const { return m_pathName; }
    const FileDialogRequest &request() const { return m_request; }

private:
    FileDialogRequest m_request;
    QWidget *m_parent;
    QString m_pathName;
};

// Tests may answer the dialogs instead of showing them: the hook returns
// the chosen path, or nothing for Cancel.
using FileDialogHook = std::function<std::optional<QString>(const FileDialogRequest &)>;
void SetFileDialogHook(FileDialogHook hook);

} // namespace platform
