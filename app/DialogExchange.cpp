/*
 * Copies the dialog's state between its widgets and a DialogValues, in both directions. One table
 * of radio groups drives Read and Show alike, so a line setting is added in one place. Other
 * controls are looked up by number on each call, and one the form does not have is skipped, which
 * leaves its value as it was.
 */
#include "app/DialogExchange.h"

#include "app/DialogForm.h"
#include "app/ImageControls.h"
#include "app/IpAddressEdit.h"
#include "app/Prompts.h"
#include "console/LineSettings.h"
#include "console/PortMap.h"
#include "resources/Resource.h"

#include <QCheckBox>
#include <QLineEdit>

#include <iterator>

namespace {

// The radio groups in template order: the first button of each, the member
// that holds the checked one's index, and how many buttons it has.
struct RadioGroup
{
    int firstId;
    int DialogSettings::*index;
    int count;
};

// The counts follow the console tables, so an entry added to one of those widens the range Read
// accepts without a change here.
constexpr RadioGroup kRadioGroups[] = {
    {IDC_RADIO_COM1, &DialogSettings::m_nPortIndex, console::kPortCount},
    {IDC_RADIO_BAUD_FIRST, &DialogSettings::m_nBaudIndex, int(std::size(console::kBaudRates))},
    {IDC_RADIO_DATABITS_FIRST, &DialogSettings::m_nDataBitsIndex, int(std::size(console::kDataBits))},
    {IDC_RADIO_PARITY_FIRST, &DialogSettings::m_nParityIndex, int(std::size(console::kParities))},
    {IDC_RADIO_STOPBITS_FIRST, &DialogSettings::m_nStopBitsIndex, int(std::size(console::kStopBits))},
    {IDC_RADIO_FLOW_FIRST, &DialogSettings::m_nFlowIndex, int(std::size(console::kHandshakes))},
};

} // namespace

bool DialogExchange::Read(DialogValues &values) const
{
    for (const RadioGroup &group : kRadioGroups) {
        // A reference into `values`, so a failed read leaves its mark: the bad index stays there
        // (-1 when nothing is checked), the groups before it are already new and the ones after it
        // still hold their old values.
        int &index = values.*group.index;
        index = m_form.checkedRadio(group.firstId);
        if (index < 0 || index >= group.count) {
            prompts::tell(m_dialog, QStringLiteral("Enter an integer between 0 and %1.").arg(group.count - 1),
                          prompts::Icon::Warning);
            if (QWidget *first = m_form.widget(group.firstId))
                first->setFocus(Qt::OtherFocusReason);
            return false;
        }
    }
    if (auto *mac = m_form.widget<QLineEdit>(IDC_EDIT_MAC))
        values.m_strMacAddress = mac->text();
    for (const ImageControls &image : kImageControls)
        if (auto *edit = m_form.widget<QLineEdit>(image.edit))
            values.ImagePath(image.kind) = edit->text();
    if (auto *server = m_form.widget<IpAddressEdit>(IDC_IP_SERVER))
        values.m_dwServerIp = server->address();
    if (auto *board = m_form.widget<IpAddressEdit>(IDC_IP_BOARD))
        values.m_dwBoardIp = board->address();
    // Qt numbers these states the other way round (PartiallyChecked is 1, Checked is 2), so a
    // plain cast would swap checked and indeterminate.
    if (auto *box = m_form.widget<QCheckBox>(IDC_CHK_ENTER_UBOOT))
        values.m_bEnterUBoot = box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0;
    return true;
}

void DialogExchange::Show(DialogValues &values) const
{
    for (const RadioGroup &group : kRadioGroups)
        m_form.checkRadio(group.firstId, values.*group.index);
    const auto show = [this](int id, const QString &text) {
        // Setting the same text again would still move the cursor to the end and drop the field's
        // undo history, so equal text is left alone.
        if (auto *edit = m_form.widget<QLineEdit>(id); edit && edit->text() != text)
            edit->setText(text);
    };
    show(IDC_EDIT_MAC, values.m_strMacAddress);
    for (const ImageControls &image : kImageControls)
        show(image.edit, values.ImagePath(image.kind));
    if (auto *server = m_form.widget<IpAddressEdit>(IDC_IP_SERVER))
        server->setAddress(values.m_dwServerIp);
    if (auto *board = m_form.widget<IpAddressEdit>(IDC_IP_BOARD))
        board->setAddress(values.m_dwBoardIp);
    // The correction goes back into `values` too, which is why Show takes them non-const: a 5
    // becomes 0, and box and member agree afterwards.
    if (values.m_bEnterUBoot < 0 || values.m_bEnterUBoot > 2)
        values.m_bEnterUBoot = 0;
    if (auto *box = m_form.widget<QCheckBox>(IDC_CHK_ENTER_UBOOT)) {
        // A third state only while the value asks for one.
        box->setTristate(values.m_bEnterUBoot == 2);
        box->setCheckState(values.m_bEnterUBoot == 1       ? Qt::Checked
                               : values.m_bEnterUBoot == 2 ? Qt::PartiallyChecked
                                                           : Qt::Unchecked);
    }
}
