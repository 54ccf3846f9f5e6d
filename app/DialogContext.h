#pragma once

// What the window's parts share: its controls and the values they hold,
// the board's station, the console pane, and the window the boxes belong to.

class BoardConsole;
class DialogExchange;
class DialogForm;
struct DialogValues;
class QWidget;

namespace station {
class Station;
}

struct DialogContext
{
    DialogForm &form;
    DialogExchange &exchange;
    DialogValues &values;
    station::Station &station;
    BoardConsole &console;
    QWidget *dialog;
};
