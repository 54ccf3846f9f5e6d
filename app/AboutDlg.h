#pragma once

#include <QDialog>

class DialogForm;

// The About box: the program's icon, name and version.
class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget *parent = nullptr);

    QWidget *control(int id) const;

private:
    DialogForm *m_form = nullptr;
};
