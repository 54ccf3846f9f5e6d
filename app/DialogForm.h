#pragma once

// The controls of a dialog template, made as Qt widgets on a dialog and put
// exactly where the template puts them. Positions and sizes are in dialog
// units, turned into pixels with the base units of the template's font as
// the classic dialog manager does, so every caption fits the width its
// template gives it. Template order is the tab order and the order in which
// radio groups are read.

#include "resources/DialogTemplate.h"

#include <QObject>

#include <map>
#include <vector>

class QAbstractButton;
class QDialog;
class QWidget;

class DialogForm : public QObject
{
    Q_OBJECT

public:
    // Gives `dialog` the template's caption, font, size and window boxes,
    // and makes its controls as children of it.
    DialogForm(const resources::DialogTemplate &dialogTemplate, QDialog *dialog);

    // The control with this number; nullptr for none.
    QWidget *widget(int id) const;
    template <class W> W *widget(int id) const { return qobject_cast<W *>(widget(id)); }
    void setEnabled(int id, bool enabled);

    // The radio buttons of the group that starts at firstId, in template order.
    std::vector<QAbstractButton *> radioGroup(int firstId) const;
    // The zero-based index of the group's checked button; -1 when none is.
    int checkedRadio(int firstId) const;
    // Checks exactly the button at `index`: none when it lies outside the group.
    void checkRadio(int firstId, int index);

    // The first enabled control that is a tab stop gets the focus.
    void focusFirstTabStop();

    const resources::DialogBaseUnits &baseUnits() const { return m_baseUnits; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpWindow();
    void createControls();
    QWidget *createControl(const resources::DialogItem &item);
    void buildRadioGroups();
    void setTabOrder();

    const resources::DialogTemplate &m_template;
    QDialog *m_dialog;
    resources::DialogBaseUnits m_baseUnits;
    std::map<int, QWidget *> m_controls;
};
