#include "app/AboutDlg.h"

#include "resources/AppIcon.h"
#include "resources/DialogTemplates.h"

CAboutDlg::CAboutDlg(QWidget *parent) : CDialog(resources::AboutDialogTemplate(), parent)
{
    // The static icon of the template shows the window's icon.
    setWindowIcon(resources::AppIcon());
}
