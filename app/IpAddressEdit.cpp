/*
 * Builds one address entry out of four line edits and moves the focus between them. The frame
 * filters the edits' events, so it sees navigation keys before the edit does, while textEdited
 * handles a field that has become full. address() and setAddress() convert between the fields and
 * one 32-bit number. addressChanged follows each user edit, and comes once for a whole
 * setAddress() or clear().
 */
#include "app/IpAddressEdit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

IpAddressEdit::IpAddressEdit(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto *edit = new QLineEdit(this);
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(3);
        edit->setValidator(new QIntValidator(0, 255, edit));
        edit->installEventFilter(this);
        edit->setTextMargins(0, 0, 0, 0);
        edit->setMinimumWidth(8);
        // textEdited fires only for the user's edits, so setText from setAddress() neither moves
        // the focus nor emits a signal per field.
        connect(edit, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            if (text.size() == 3 && i < 3)
                focusField(i + 1, true);
            emit addressChanged();
        });
        m_fields[static_cast<size_t>(i)] = edit;
        layout->addWidget(edit, 1);
        if (i < 3) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot);
        }
    }
    // Giving the focus to the frame puts the cursor into the first field.
    setFocusProxy(m_fields[0]);
}

quint32 IpAddressEdit::address() const
{
    quint32 value = 0;
    for (QLineEdit *edit : m_fields) {
        const QString text = edit->text().trimmed();
        // The validator lets an unfinished or too large entry such as 999 stand, so it is capped
        // at 255; otherwise its bits would spill into the neighbouring byte.
        const quint32 octet = text.isEmpty() ? 0 : qMin(text.toUInt(), 255u);
        value = (value << 8) | octet;
    }
    return value;
}

// Tells an empty field from a typed 0, which address() cannot.
int IpAddressEdit::filledFields() const
{
    int filled = 0;
    for (QLineEdit *edit : m_fields)
        filled += edit->text().trimmed().isEmpty() ? 0 : 1;
    return filled;
}

void IpAddressEdit::setAddress(quint32 value)
{
    // The shifts are 24, 16, 8 and 0: for 0xC0A8010A, field 1 gets 0xA8, shown as 168.
    for (int i = 0; i < 4; ++i)
        m_fields[static_cast<size_t>(i)]->setText(QString::number((value >> (24 - 8 * i)) & 0xFF));
    emit addressChanged();
}

void IpAddressEdit::clear()
{
    for (QLineEdit *edit : m_fields)
        edit->clear();
    emit addressChanged();
}

bool IpAddressEdit::isBlank() const
{
    for (QLineEdit *edit : m_fields)
        if (!edit->text().isEmpty())
            return false;
    return true;
}

void IpAddressEdit::focusField(int index, bool atStart)
{
    QLineEdit *edit = m_fields[static_cast<size_t>(index)];
    edit->setFocus();
    // Entering from the left selects the old number so typing replaces it; entering from the right
    // puts the cursor behind the last digit.
    if (atStart)
        edit->selectAll();
    else
        edit->setCursorPosition(edit->text().size());
}

bool IpAddressEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    int index = 0;
    while (index < 4 && m_fields[static_cast<size_t>(index)] != watched)
        ++index;
    if (index == 4)
        return false;
    QLineEdit *edit = m_fields[static_cast<size_t>(index)];
    // The key is swallowed even in an empty field, so a doubled dot does not skip one.
    if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) && index < 3) {
        if (!edit->text().isEmpty())
            focusField(index + 1, true);
        return true;
    }
    // This press only changes the field; the next one deletes a digit there.
    if (key->key() == Qt::Key_Backspace && edit->cursorPosition() == 0 && index > 0) {
        focusField(index - 1, false);
        return true;
    }
    if (key->key() == Qt::Key_Right && edit->cursorPosition() == edit->text().size() && index < 3) {
        focusField(index + 1, true);
        return true;
    }
    if (key->key() == Qt::Key_Left && edit->cursorPosition() == 0 && index > 0) {
        focusField(index - 1, false);
        return true;
    }
    return false;
}
