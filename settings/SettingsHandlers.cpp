// The main dialog's saves of its settings.

#include "app/VelmoraDlg.h"

#include "platform/MessageBox.h"
#include "platform/ResultText.h"
#include "settings/Settings.h"

using namespace platform;

namespace {

// Expects a result with something to tell: a failure, or a success with refused keys. The failure
// case is tested first because value() is there only on success.
QString saveFailureText(const base::Result<settings::SavedSettings> &result)
{
    // Both texts go into one arg() call, which fills the places in a single pass: a "%2" inside
    // the path stays plain text.
    if (!result)
        return QStringLiteral("Can't save the settings to %1:\n%2").arg(g_szIniPath, ReasonText(result));
    return QStringLiteral("Some settings were not saved to %1 (the others were):\n%2")
        .arg(g_szIniPath, result.value().refused.join(QLatin1Char('\n')));
}

} // namespace

// Queues the dialog's current members and writes them in one go. Without `withUbl` that key isn't
// queued, so this save doesn't set it.
void CVelmoraDlg::SaveSettings(bool withUbl)
{
    settings::SettingsBatch batch;
    batch.add(settings::kSerialPortKey, m_nPortIndex);
    batch.add(settings::kBaudrateKey, m_nBaudIndex);
    batch.add(settings::kDataBitsKey, m_nDataBitsIndex);
    batch.add(settings::kParityKey, m_nParityIndex);
    batch.add(settings::kStopBitsKey, m_nStopBitsIndex);
    batch.add(settings::kFlowControlKey, m_nFlowIndex);
    if (withUbl)
        batch.add(settings::kUblKey, m_strUblPath);
    batch.add(settings::kUBootKey, m_strUBootPath);
    batch.add(settings::kServerIpKey, static_cast<int>(m_dwServerIp));
    batch.add(settings::kBoardIpKey, static_cast<int>(m_dwBoardIp));
    batch.add(settings::kKernelKey, m_strKernelPath);
    batch.add(settings::kLogoKey, m_strLogoPath);
    batch.add(settings::kRootfsKey, m_strRootfsPath);
    batch.add(settings::kBoardTypeKey, m_cboBoardType.GetCurSel());
    batch.addMacAddress(m_strMacAddress, m_strMacAddress != m_strMacSetByVelmora);

    const base::Result<settings::SavedSettings> result = batch.write();
    if (result && result.value().refused.isEmpty()) {
        m_saveFailureTold = false; // a failure after this one is news again
        return;
    }
    // One message per run of failures: with fail, fail, success, fail, the first and the fourth
    // save show a box.
    if (m_saveFailureTold)
        return;
    // Set before the box opens, because the box is modal and handles messages: a failing save that
    // runs meanwhile then stays quiet.
    m_saveFailureTold = true;
    AfxMessageBox(saveFailureText(result), MB_ICONERROR | MB_OK, this);
}
