#include "platform/FileDialog.h"

#include "platform/Dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>

namespace platform {

namespace {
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
        result << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
    }
    return result;
}

CFileDialog::CFileDialog(bool, const QString &defaultExtension, const QString &fileName, unsigned flags,
                         const QString &filter, QWidget *parent)
    : m_parent(parent)
{
    m_request.nameFilters = TranslateFilter(filter);
    m_request.defaultExtension = defaultExtension;
    m_request.initialFileName = fileName;
    m_request.flags = flags;
}

int CFileDialog::DoModal()
{
    if (hook()) {
        const std::optional<QString> chosen = hook()(m_request);
        if (!chosen)
            return IDCANCEL;
        m_pathName = QDir::toNativeSeparators(*chosen);
        return IDOK;
    }

    QFileDialog dialog(m_parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((m_request.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                              : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, (m_request.flags & OFN_HIDEREADONLY) != 0);
    dialog.setNameFilters(m_request.nameFilters);
    dialog.setDefaultSuffix(m_request.defaultExtension);
    // A name with wildcards only repeats the filter; don't offer it as a name.
    if (!m_request.initialFileName.contains(QLatin1Char('*'))
        && !m_request.initialFileName.contains(QLatin1Char('?')))
        dialog.selectFile(m_request.initialFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return IDCANCEL;
    m_pathName = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    return IDOK;
}

} // namespace platform
