// The main dialog's commands that give a board its addresses, model name
// and MAC address, or reset it.

#include "app/VelmoraDlg.h"

#include "platform/HostAddress.h"
#include "platform/MessageBox.h"
#include "platform/Sleep.h"
#include "provisioning/MacAddress.h"

using namespace platform;

namespace {

QByteArray addressLine(const char *variable, quint32 address)
{
    return QStringLiteral("setenv %1 %2\n").arg(QLatin1String(variable), DottedQuad(address)).toLatin1();
}

} // namespace

int CVelmoraDlg::SendServerIpCommand()
{
    quint32 address = 0;
    m_ipServer.GetAddress(address);
    return SendConsoleLine(addressLine("serverip", address));
}

int CVelmoraDlg::SendBoardIpCommand()
{
    quint32 address = 0;
    m_ipBoard.GetAddress(address);
    return SendConsoleLine(addressLine("ipaddr", address));
}

void CVelmoraDlg::OnBnClickedServerIp()
{
    OnBnClickedClearScreen();
    UpdateData(true);
    SendServerIpCommand();
}

void CVelmoraDlg::OnBnClickedBoardIp()
{
    UpdateData(true);
    SendBoardIpCommand();
}

void CVelmoraDlg::OnBnClickedReset()
{
    UpdateData(true);
    if (!SendConsoleLine("reset"))
        return;
    if (m_bEnterUBoot != 0) {
        // Stop the restarting board in its boot loader: any key ends the
        // autoboot countdown.
        Sleep(2000);
        SendConsoleLine(QByteArray());
    }
}

void CVelmoraDlg::OnBnClickedBoardType()
{
    const int row = m_cboBoardType.GetCurSel();
    if (row < 0)
        return;
    const QString model = m_cboBoardType.GetLBText(row);
    SendConsoleLine(QStringLiteral("setenv model %1; saveenv").arg(model).toUtf8());
}

void CVelmoraDlg::OnBnClickedNewMac()
{
    UpdateData(true);
    // The text goes into a command line that ends in saveenv: only a real
    // address may go out, and only a real address can advance.
    if (!provisioning::IsWellFormedMac(m_strMacAddress)) {
        const QString text = m_strMacAddress == provisioning::kMacExhausted
            ? QStringLiteral("No MAC address is left in this range. Enter the first address of a new range "
                             "(six pairs of hexadecimal digits joined by colons, for example 00:11:22:33:44:55).")
            : QStringLiteral("\"%1\" is not a MAC address. Enter six pairs of hexadecimal digits joined by "
                             "colons, for example 00:11:22:33:44:55.")
                  .arg(m_strMacAddress);
        AfxMessageBox(text, MB_ICONERROR | MB_OK, this);
        return;
    }

    if (!SendConsoleLine(QStringLiteral("setenv ethaddr %1; saveenv").arg(m_strMacAddress).toUtf8()))
        return;

    const std::optional<QString> next = provisioning::NextMacAddress(m_strMacAddress);
    if (!next) {
        m_strMacAddress = provisioning::kMacExhausted;
        UpdateData(false);
    } else {
        m_strMacAddress = *next;
        m_editMac.SetWindowText(m_strMacAddress);
    }
    // An address must never go to two boards: keep the advance even if the
    // program never gets to its save at the end.
    SaveMacAddressNow();
}
