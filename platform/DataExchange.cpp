/*
 * Moves values between a dialog's members and its controls. The direction lies in the
 * CDataExchange object, so a single list of calls both loads and saves. The routines that transfer
 * a value record their control's id, and Fail() uses it to focus the value at fault. A range check
 * must therefore come directly after the exchange of its own control.
 */
#include "platform/DataExchange.h"

#include "platform/Controls.h"
#include "platform/IpAddressCtrl.h"
#include "platform/MessageBox.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace platform {

void CDataExchange::Fail()
{
    if (m_failed)
        return;
    m_failed = true;
    // Before any value is exchanged the id is still -1; when the lookup finds no control, the
    // focus stays where it is.
    if (QWidget *control = m_pDlgWnd->GetDlgItem(m_idLastControl))
        control->setFocus(Qt::OtherFocusReason);
}

void DDX_Radio(CDataExchange *pDX, int firstId, int &index)
{
    if (pDX->Failed())
        return;
    pDX->m_idLastControl = firstId;
    const std::vector<QAbstractButton *> buttons = pDX->m_pDlgWnd->radioGroup(firstId);
    if (pDX->m_bSaveAndValidate) {
        // Stays -1 when no button is checked or the group has no buttons.
        index = -1;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked())
                index = static_cast<int>(i);
        return;
    }
    // An exclusive group never lets the last checked button go; the
    // exchange must be able to clear them all.
    QButtonGroup *group = buttons.empty() ? nullptr : buttons.front()->group();
    const bool exclusive = group && group->exclusive();
    if (group)
        group->setExclusive(false);
    // Each button is set explicitly: index 1 of three gives off, on, off, and -1 clears all three.
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setChecked(static_cast<int>(i) == index);
    if (group)
        group->setExclusive(exclusive);
}

void DDX_Text(CDataExchange *pDX, int id, QString &text)
{
    if (pDX->Failed())
        return;
    pDX->m_idLastControl = id;
    QWidget *control = pDX->m_pDlgWnd->GetDlgItem(id);
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        // When writing, equal text is left alone, as setText() would move the caret to the end and
        // drop the selection.
        if (pDX->m_bSaveAndValidate)
            text = edit->text();
        else if (edit->text() != text)
            edit->setText(text);
    } else if (auto *pane = qobject_cast<QPlainTextEdit *>(control)) {
        // The length is compared first, so a pane of another length is rewritten without building
        // its whole text for the comparison.
        if (pDX->m_bSaveAndValidate)
            text = pane->toPlainText();
        else if (pane->document()->characterCount() - 1 != text.size() || pane->toPlainText() != text)
            pane->setPlainText(text); // rewriting an unchanged pane would only cost a relayout
    }
}

void DDX_IPAddress(CDataExchange *pDX, int id, quint32 &address)
{
    if (pDX->Failed())
        return;
    pDX->m_idLastControl = id;
    auto *control = qobject_cast<IpAddressCtrl *>(pDX->m_pDlgWnd->GetDlgItem(id));
    if (!control)
        return;
    if (pDX->m_bSaveAndValidate)
        control->address(address);
    else
        control->setAddress(address);
}

void DDX_Check(CDataExchange *pDX, int id, int &state)
{
    if (pDX->Failed())
        return;
    pDX->m_idLastControl = id;
    // A temporary handle lends its tristate mapping; its end doesn't touch the widget, which the
    // dialog owns.
    CButton button;
    button.Attach(pDX->m_pDlgWnd->GetDlgItem(id));
    if (pDX->m_bSaveAndValidate) {
        state = button.GetCheck();
    } else {
        // The member itself is corrected too, as state is a reference.
        if (state < 0 || state > 2)
            state = 0;
        button.SetCheck(state);
    }
}

void DDX_Control(CDataExchange *pDX, int id, CWnd &control)
{
    if (pDX->Failed())
        return;
    // Attaches on the first exchange only. No id is recorded, so a failed check still focuses the
    // last control that carried a value.
    if (!control.IsAttached())
        control.Attach(pDX->m_pDlgWnd->GetDlgItem(id));
}

void DDV_MinMaxInt(CDataExchange *pDX, int value, int minValue, int maxValue)
{
    if (pDX->Failed() || !pDX->m_bSaveAndValidate)
        return;
    if (value >= minValue && value <= maxValue)
        return;
    AfxMessageBox(QStringLiteral("Enter an integer between %1 and %2.").arg(minValue).arg(maxValue),
                  MB_ICONEXCLAMATION | MB_OK, pDX->m_pDlgWnd->exchangeWindow());
    pDX->Fail();
}

} // namespace platform
