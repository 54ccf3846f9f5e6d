#pragma once

#include "platform/Dialog.h"

// The About box: the program's icon, name and version.
class CAboutDlg : public platform::CDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};
