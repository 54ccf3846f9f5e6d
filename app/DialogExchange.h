#pragma once

// The dialog's values between its controls and its members: read before a
// handler uses them, shown again when a handler changed them.

#include "app/DialogSettings.h"

class DialogForm;
class QWidget;

// What the controls hold: the settings file's keys, and what is not kept.
struct DialogValues : DialogSettings
{
    int m_bEnterUBoot = 0; // "Enter into U-Boot": 0 clear, 1 checked, 2 indeterminate
};

class DialogExchange
{
public:
    DialogExchange(DialogForm &form, QWidget *dialog) : m_form(form), m_dialog(dialog) { }

    // The controls into `values`, in template order. A line setting whose
    // group has no checked button (a hand-edited settings file) is told
    // ("Enter an integer between 0 and 9."), its group gets the focus and
    // the exchange ends there: what comes after it is not read. False then.
    bool Read(DialogValues &values) const;
    // `values` into the controls; an index outside its group checks none
    // of its buttons, a check state outside 0..2 counts as clear.
    void Show(DialogValues &values) const;

private:
    DialogForm &m_form;
    QWidget *m_dialog;
};
