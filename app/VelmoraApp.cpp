#include "app/VelmoraApp.h"

#include "app/VelmoraDlg.h"
#include "resources/AppIcon.h"

#include <QApplication>

CVelmoraApp theApp;

bool CVelmoraApp::InitInstance()
{
    CVelmoraDlg dialog;
    dialog.DoModal();
    return false;
}

int CVelmoraApp::Run(int &argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral("3.0.6.0"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(resources::AppIcon());
    InitInstance();
    return 0;
}
