/*
 * Carries out the classic control calls on Qt widgets. A handle casts its guarded pointer to the
 * widget kinds it knows at the moment of the call, so a handle that is unattached, or whose widget
 * was destroyed, does nothing or returns a neutral value. Handles keep no copy of text, check
 * state or selection: the widget holds them, and several handles may point at the same one.
 */
#include "platform/Controls.h"

#include "platform/IpAddressCtrl.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace platform {

void CWnd::EnableWindow(bool enable)
{
    if (m_widget)
        m_widget->setEnabled(enable);
}

bool CWnd::IsWindowEnabled() const
{
    // Qt also counts a widget as disabled while its parent is, so this can be false right after
    // EnableWindow(true).
    return m_widget && m_widget->isEnabled();
}

void CWnd::SetWindowText(const QString &text)
{
    // The text goes where the user sees it on each kind of widget. The window title is the last
    // resort and shows only on a top-level window.
    if (auto *edit = qobject_cast<QLineEdit *>(m_widget))
        edit->setText(text);
    else if (auto *pane = qobject_cast<QPlainTextEdit *>(m_widget))
        pane->setPlainText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(m_widget))
        button->setText(text);
    else if (auto *box = qobject_cast<QGroupBox *>(m_widget))
        box->setTitle(text);
    else if (auto *label = qobject_cast<QLabel *>(m_widget))
        label->setText(text);
    else if (m_widget)
        m_widget->setWindowTitle(text);
}

QString CWnd::GetWindowText() const
{
    if (auto *edit = qobject_cast<QLineEdit *>(m_widget))
        return edit->text();
    if (auto *pane = qobject_cast<QPlainTextEdit *>(m_widget))
        return pane->toPlainText();
    if (auto *button = qobject_cast<QAbstractButton *>(m_widget))
        return button->text();
    if (auto *box = qobject_cast<QGroupBox *>(m_widget))
        return box->title();
    if (auto *label = qobject_cast<QLabel *>(m_widget))
        return label->text();
    if (auto *combo = qobject_cast<QComboBox *>(m_widget))
        return combo->currentText();
    return m_widget ? m_widget->windowTitle() : QString();
}

void CWnd::SetFocus()
{
    if (m_widget)
        m_widget->setFocus(Qt::OtherFocusReason);
}

QAbstractButton *CButton::button() const
{
    return qobject_cast<QAbstractButton *>(m_widget);
}

int CButton::GetCheck() const
{
    // Check boxes are asked first: isChecked() is also true for the partial state, so the general
    // test below would report it as checked.
    if (auto *box = qobject_cast<QCheckBox *>(m_widget)) {
        switch (box->checkState()) {
        case Qt::Checked:
            return BST_CHECKED;
        case Qt::PartiallyChecked:
            return BST_INDETERMINATE;
        default:
            return BST_UNCHECKED;
        }
    }
    QAbstractButton *b = button();
    return b && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int state)
{
    if (auto *box = qobject_cast<QCheckBox *>(m_widget)) {
        // With tristate off, the user's clicks switch between clear and checked only and can't
        // bring the third state back.
        box->setTristate(state == BST_INDETERMINATE);
        box->setCheckState(state == BST_CHECKED             ? Qt::Checked
                               : state == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                            : Qt::Unchecked);
        return;
    }
    // Qt refuses to clear the checked button of an exclusive group, so BST_UNCHECKED leaves such a
    // radio button as it is.
    if (QAbstractButton *b = button())
        b->setChecked(state == BST_CHECKED);
}

QLineEdit *CEdit::lineEdit() const
{
    return qobject_cast<QLineEdit *>(m_widget);
}

QPlainTextEdit *CEdit::plainTextEdit() const
{
    return qobject_cast<QPlainTextEdit *>(m_widget);
}

void CEdit::SetSel(int start, int end)
{
    if (QLineEdit *edit = lineEdit()) {
        // Both ends are clamped to the text. In "hello", 1 to 3 selects "el", and 2 to -1 selects
        // "llo".
        const int length = edit->text().size();
        const int from = qBound(0, start, length);
        const int to = end < 0 ? length : qBound(0, end, length);
        edit->setSelection(from, to - from);
    } else if (QPlainTextEdit *pane = plainTextEdit()) {
        QTextCursor cursor = pane->textCursor();
        // A document counts its closing paragraph separator as a character, so one is taken off;
        // an empty pane has length 0.
        const int length = pane->document()->characterCount() - 1;
        cursor.setPosition(qBound(0, start, length));
        cursor.setPosition(end < 0 ? length : qBound(0, end, length), QTextCursor::KeepAnchor);
        // textCursor() returned a copy, so the pane's own selection changes only here.
        pane->setTextCursor(cursor);
    }
}

void CEdit::ReplaceSel(const QString &text, bool canUndo)
{
    if (QLineEdit *edit = lineEdit()) {
        edit->insert(text);
        if (!canUndo)
            edit->setModified(true);
    } else if (QPlainTextEdit *pane = plainTextEdit()) {
        // Inserting through a cursor works on a read-only pane too, which stops only the user's
        // typing.
        QTextCursor cursor = pane->textCursor();
        cursor.insertText(text);
        pane->setTextCursor(cursor);
    }
}

void CEdit::SetReadOnly(bool readOnly)
{
    if (QLineEdit *edit = lineEdit())
        edit->setReadOnly(readOnly);
    else if (QPlainTextEdit *pane = plainTextEdit())
        pane->setReadOnly(readOnly);
}

bool CEdit::IsReadOnly() const
{
    if (QLineEdit *edit = lineEdit())
        return edit->isReadOnly();
    if (QPlainTextEdit *pane = plainTextEdit())
        return pane->isReadOnly();
    return false;
}

QComboBox *CComboBox::combo() const
{
    return qobject_cast<QComboBox *>(m_widget);
}

int CComboBox::AddString(const QString &text)
{
    QComboBox *box = combo();
    if (!box)
        return CB_ERR;
    // Adding to an empty list must not select the new row by itself: the
    // classic list starts without a selection.
    const bool wasEmpty = box->count() == 0;
    box->addItem(text);
    if (wasEmpty)
        box->setCurrentIndex(-1);
    return box->count() - 1;
}

int CComboBox::SetCurSel(int index)
{
    QComboBox *box = combo();
    if (!box)
        return CB_ERR;
    // This branch also takes -1, which clears the selection and still returns CB_ERR, so that
    // result alone does not mean that something went wrong.
    if (index < 0 || index >= box->count()) {
        box->setCurrentIndex(-1);
        return CB_ERR;
    }
    box->setCurrentIndex(index);
    return index;
}

int CComboBox::GetCurSel() const
{
    QComboBox *box = combo();
    // Without a selection currentIndex() is -1, the same value as CB_ERR, so callers can't tell a
    // missing box from an unselected one here.
    return box ? box->currentIndex() : CB_ERR;
}

int CComboBox::GetCount() const
{
    QComboBox *box = combo();
    // An unattached handle gives 0 rather than CB_ERR, so a loop over the rows simply does not
    // run.
    return box ? box->count() : 0;
}

QString CComboBox::GetLBText(int index) const
{
    QComboBox *box = combo();
    return box && index >= 0 && index < box->count() ? box->itemText(index) : QString();
}

IpAddressCtrl *CIPAddressCtrl::ip() const
{
    return qobject_cast<IpAddressCtrl *>(m_widget);
}

int CIPAddressCtrl::GetAddress(quint32 &address) const
{
    // Set first, so that the caller gets 0 and no stale value when no control is attached.
    address = 0;
    IpAddressCtrl *control = ip();
    return control ? control->address(address) : 0;
}

void CIPAddressCtrl::SetAddress(quint32 address)
{
    if (IpAddressCtrl *control = ip())
        control->setAddress(address);
}

void CIPAddressCtrl::ClearAddress()
{
    if (IpAddressCtrl *control = ip())
        control->clearAddress();
}

} // namespace platform
