#pragma once

#include <QFrame>
#include <array>

class QLineEdit;

namespace platform {

// An IPv4 address entry of four fields, each 0..255, joined by dots.
// Typing a dot or filling three digits moves to the next field.
class IpAddressCtrl : public QFrame
{
    Q_OBJECT

public:
    explicit IpAddressCtrl(QWidget *parent = nullptr);

    // The address packed with the first field in the most significant byte.
    // An empty field counts as 0. Returns the number of non-empty fields.
    int address(quint32 &value) const;
    void setAddress(quint32 value);
    void clearAddress();
    bool isBlank() const;

    QLineEdit *field(int index) const { return m_fields[static_cast<size_t>(index)]; }

signals:
    void addressChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusField(int index, bool atStart);

    std::array<QLineEdit *, 4> m_fields{};
};

} // namespace platform
