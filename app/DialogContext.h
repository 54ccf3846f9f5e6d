#pragma once

// What the window's parts share: its controls and the values they hold,
// the board's station, the console pane, and the window the boxes belong to.

#include <QObject>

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

// A part of the window: one job of it, with what every part reaches.
class DialogPart : public QObject
{
    Q_OBJECT

protected:
    explicit DialogPart(const DialogContext &context)
        : m_form(context.form)
        , m_exchange(context.exchange)
        , m_values(context.values)
        , m_station(context.station)
        , m_console(context.console)
        , m_dialog(context.dialog)
    { }

    DialogForm &m_form;
    DialogExchange &m_exchange;
    DialogValues &m_values;
    station::Station &m_station;
    BoardConsole &m_console;
    QWidget *m_dialog;
};
