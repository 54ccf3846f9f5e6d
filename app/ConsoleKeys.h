#pragma once

// The console's keys: Clear Screen, the environment (printenv), Ctrl-C and
// Enter, and the one road a typed line takes to the board.

#include <QByteArray>
#include <QObject>

#include "app/DialogContext.h"

class BoardJobs;

class ConsoleKeys : public DialogPart
{
    Q_OBJECT

public:
    ConsoleKeys(const DialogContext &context, BoardJobs &jobs);

    // Sends one line and a CR: 1 when it went on its way, 0 when the port
    // is closed (the user has been told) or a job runs.
    int sendLine(QByteArray line);

    void OnBnClickedClearScreen();
    void OnBnClickedPrintEnv();
    void OnBnClickedCtrlC();
    void OnBnClickedEnter();

private:
    BoardJobs &m_jobs;
};
