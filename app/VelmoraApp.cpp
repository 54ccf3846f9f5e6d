/*
 * Sets up the Qt application and runs the main dialog until it closes; Run then returns 0,
 * whatever the dialog's result.
 */
#include "app/VelmoraApp.h"

#include "app/VelmoraDlg.h"
#include "resources/AppIcon.h"
#include "resources/Version.h"

#include <QApplication>

CVelmoraApp theApp;

bool CVelmoraApp::InitInstance()
{
    CVelmoraDlg dialog;
    dialog.exec();
    return false;
}

int CVelmoraApp::Run(int &argc, char **argv)
{
    // Must exist before InitInstance creates the dialog, since Qt widgets need it.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(resources::AppIcon());
    InitInstance();
    return 0;
}
