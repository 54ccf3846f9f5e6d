#pragma once

// An IPv4 address entry of four fields, each 0..255, joined by dots, as
// the board's and the server's addresses are typed in the window. Typing a
// dot or filling three digits moves to the next field.

#include <QFrame>

#include <array>

class QLineEdit;

class IpAddressEdit : public QFrame
{
    Q_OBJECT

public:
    explicit IpAddressEdit(QWidget *parent = nullptr);

    // The address with the first field in the most significant byte; an
    // empty field counts as 0.
    quint32 address() const;
    void setAddress(quint32 value);
    void clear();
    bool isBlank() const;
    // How many of the four fields hold a number.
    int filledFields() const;

    QLineEdit *field(int index) const { return m_fields[static_cast<size_t>(index)]; }

signals:
    void addressChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusField(int index, bool atStart);

    std::array<QLineEdit *, 4> m_fields{};
};
