#pragma once

// Thin handles on a dialog's controls, in the manner of the classic control
// classes: the dialog owns the widgets, a handle only points at one after
// the data exchange has attached it.

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace platform {

class IpAddressCtrl;

class CWnd
{
public:
    virtual ~CWnd() = default;

    QWidget *widget() const { return m_widget; }
    bool IsAttached() const { return !m_widget.isNull(); }
    void Attach(QWidget *widget) { m_widget = widget; }
    void Detach() { m_widget = nullptr; }

    void EnableWindow(bool enable = true);
    bool IsWindowEnabled() const;
    void SetWindowText(const QString &text);
    QString GetWindowText() const;
    void SetFocus();

protected:
    QPointer<QWidget> m_widget;
};

enum CheckState { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2 };

class CButton : public CWnd
{
public:
    int GetCheck() const;
    void SetCheck(int state);

private:
    QAbstractButton *button() const;
};

// A single-line edit or a multi-line pane.
class CEdit : public CWnd
{
public:
    // Selects characters start..end; end -1 means to the end of the text.
    void SetSel(int start, int end);
    // Replaces the selection; the caret ends up behind the new text.
    void ReplaceSel(const QString &text, bool canUndo = false);
    void SetReadOnly(bool readOnly = true);
    bool IsReadOnly() const;

    QLineEdit *lineEdit() const;
    QPlainTextEdit *plainTextEdit() const;
};

enum { CB_ERR = -1 };

class CComboBox : public CWnd
{
public:
    int AddString(const QString &text);
    int SetCurSel(int index); // -1 clears the selection; CB_ERR when out of range
    int GetCurSel() const;    // -1 when no row is selected
    int GetCount() const;
    QString GetLBText(int index) const;

private:
    QComboBox *combo() const;
};

class CIPAddressCtrl : public CWnd
{
public:
    // Returns the number of non-blank fields; blank fields count as 0.
    int GetAddress(quint32 &address) const;
    void SetAddress(quint32 address);
    void ClearAddress();

private:
    IpAddressCtrl *ip() const;
};

} // namespace platform
