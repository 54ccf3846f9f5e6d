#include "app/AboutDlg.h"

#include "app/DialogForm.h"
#include "resources/AppIcon.h"
#include "resources/DialogTemplates.h"

#include <QAbstractButton>

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    // The static icon of the template shows the window's icon.
    setWindowIcon(resources::AppIcon());
    m_form = new DialogForm(resources::AboutDialogTemplate(), this);
    // Its one button, "확인", is OK.
    if (auto *ok = m_form->widget<QAbstractButton>(1))
        connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
    m_form->focusFirstTabStop();
}

QWidget *CAboutDlg::control(int id) const
{
    return m_form->widget(id);
}
