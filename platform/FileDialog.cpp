/*
 * Turns a classic filter string into Qt name filters and gets a modal file choice from an
 * installed hook or from a QFileDialog. The CFileDialog constructor packs its arguments into a
 * FileDialogRequest, which DoModal hands to the hook or, without one, to ConfigureFileDialog. Both
 * routes store the chosen path with native separators. The hook is shared by the whole process, so
 * it must be set before DoModal runs and stays in force until replaced.
 */
#include "platform/FileDialog.h"

#include "platform/Dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>

namespace platform {

namespace {
// The function-local static is built on first use, so a hook can be set even during static
// initialisation elsewhere.
FileDialogHook &hook()
{
    static FileDialogHook instance;
    return instance;
}
} // namespace

void SetFileDialogHook(FileDialogHook newHook)
{
    hook() = std::move(newHook);
}

QStringList TranslateFilter(const QString &classicFilter)
{
    QStringList result;
    const QStringList parts = classicFilter.split(QLatin1Char('|'));
    // Parts are taken as name and pattern pairs. "Text (*.a)|*.a||" splits into four parts, the
    // last two empty, so the second round meets an empty name and stops. A last part without a
    // partner is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        if (name.isEmpty())
            break;
        QStringList patterns;
        for (QString pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            pattern = pattern.trimmed();
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        // Qt reads the patterns from the parentheses of the name.
        static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
        name.remove(trailingPatterns);
        // Both places are filled in one pass, so a "%1" inside the name stays as it is. "All Files
        // (*.*)" with "*.*" gives "All Files (*)".
        result << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
    }
    return result;
}

void ConfigureFileDialog(QFileDialog &dialog, const FileDialogRequest &request)
{
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode((request.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // OFN_HIDEREADONLY only hides the classic "open as read-only" check box,
    // which Qt's dialog doesn't have; the dialog itself may still rename
    // files and make folders.
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultExtension);
    // A name with wildcards only repeats the filter; don't offer it as a name.
    if (!request.initialFileName.contains(QLatin1Char('*')) && !request.initialFileName.contains(QLatin1Char('?')))
        dialog.selectFile(request.initialFileName);
}

CFileDialog::CFileDialog(bool openFileDialog, const QString &defaultExtension, const QString &fileName, unsigned flags,
                         const QString &filter, QWidget *parent)
    : m_parent(parent)
{
    m_request.nameFilters = TranslateFilter(filter);
    m_request.defaultExtension = defaultExtension;
    m_request.initialFileName = fileName;
    m_request.flags = flags;
    m_request.open = openFileDialog;
}

int CFileDialog::DoModal()
{
    if (hook()) {
        const std::optional<QString> chosen = hook()(m_request);
        // An empty optional means Cancel; m_pathName then keeps its earlier value.
        if (!chosen)
            return IDCANCEL;
        m_pathName = QDir::toNativeSeparators(*chosen);
        return IDOK;
    }

    QFileDialog dialog(m_parent);
    ConfigureFileDialog(dialog, m_request);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return IDCANCEL;
    m_pathName = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    return IDOK;
}

} // namespace platform
