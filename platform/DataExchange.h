#pragma once

// The data exchange between a dialog's members and its controls, in the
// manner of the classic DDX/DDV routines. A failed range check ends the
// exchange: every later routine of the same exchange does nothing.

#include <QString>

#include <vector>

class QAbstractButton;
class QWidget;

namespace platform {

class CWnd;

// What an exchange needs of its dialog: the controls by id, and the window
// that a failed range check's message belongs to.
class DataExchangeHost
{
public:
    virtual QWidget *GetDlgItem(int id) const = 0;
    // The radio buttons of the group that starts at firstId, in template order.
    virtual std::vector<QAbstractButton *> radioGroup(int firstId) const = 0;
    virtual QWidget *exchangeWindow() = 0;

protected:
    ~DataExchangeHost() = default;
};

class CDataExchange
{
public:
    CDataExchange(DataExchangeHost *dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate)
    { }

    DataExchangeHost *const m_pDlgWnd;
    const bool m_bSaveAndValidate; // true: controls into members
    int m_idLastControl = -1;      // the control a failed check gives the focus

    bool Failed() const { return m_failed; }
    // Moves the focus to the last control exchanged and ends the exchange.
    void Fail();

private:
    bool m_failed = false;
};

// Radio group that starts at firstId: the zero-based index of the checked
// radio button, -1 when none is checked. Writing checks exactly the button
// at the index (none when the index lies outside the group).
void DDX_Radio(CDataExchange *pDX, int firstId, int &index);
void DDX_Text(CDataExchange *pDX, int id, QString &text);
// Address packed with the first field in the most significant byte;
// an empty field counts as 0.
void DDX_IPAddress(CDataExchange *pDX, int id, quint32 &address);
// 0 clear, 1 checked, 2 indeterminate. Writing treats other values as 0.
void DDX_Check(CDataExchange *pDX, int id, int &state);
void DDX_Control(CDataExchange *pDX, int id, CWnd &control);
// When reading: a value outside min..max shows "Enter an integer between
// min and max." with the warning icon and fails the exchange.
void DDV_MinMaxInt(CDataExchange *pDX, int value, int minValue, int maxValue);

} // namespace platform
