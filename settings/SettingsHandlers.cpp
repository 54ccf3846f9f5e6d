// The main dialog's saves of its settings.

#include "app/VelmoraDlg.h"

#include "platform/MessageBox.h"
#include "settings/Settings.h"

using namespace platform;

namespace {

QString saveFailureText(const settings::SaveResult &result)
{
    if (!result.failure.isEmpty())
        return QStringLiteral("Can't save the settings to %1:\n%2").arg(g_szIniPath, result.failure);
    return QStringLiteral("Some settings were not saved to %1 (the others were):\n%2")
        .arg(g_szIniPath, result.refused.join(QLatin1Char('\n')));
}

} // namespace

void CVelmoraDlg::SaveSettings(bool withUbl)
{
    settings::SettingsBatch batch;
    batch.add("Serial Port", m_nPortIndex);
    batch.add("Baudrate", m_nBaudIndex);
    batch.add("Data Bits", m_nDataBitsIndex);
    batch.add("Parity", m_nParityIndex);
    batch.add("Stop Bits", m_nStopBitsIndex);
    batch.add("Flow Control", m_nFlowIndex);
    if (withUbl)
        batch.add("UBL", m_strUblPath);
    batch.add("U-Boot", m_strUBootPath);
    batch.add("Server IP", static_cast<int>(m_dwServerIp));
    batch.add("IP", static_cast<int>(m_dwBoardIp));
    batch.add("Kernel", m_strKernelPath);
    batch.add("FPGA", m_strLogoPath);
    batch.add("Root File System", m_strRootfsPath);
    batch.add("Board Type", m_cboBoardType.GetCurSel());
    batch.addMacAddress(m_strMacAddress, m_strMacAddress != m_strMacSetByVelmora);

    const settings::SaveResult result = batch.write();
    if (result.ok()) {
        m_saveFailureTold = false; // a failure after this one is news again
        return;
    }
    if (m_saveFailureTold)
        return;
    m_saveFailureTold = true;
    AfxMessageBox(saveFailureText(result), MB_ICONERROR | MB_OK, this);
}
