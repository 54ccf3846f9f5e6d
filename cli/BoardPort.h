#pragma once

// The board's serial port for the command line: opened with the line
// settings, what the board prints handed on as it arrives, a lost device
// told once.

#include "console/LineSettings.h"
#include "platform/Serial.h"

#include <QObject>
#include <QString>

#include <functional>

namespace cli {

class BoardPort : public QObject
{
    Q_OBJECT

public:
    using DataHandler = std::function<void(const char *data, qsizetype size)>;

    explicit BoardPort(DataHandler onData, QObject *parent = nullptr);
    ~BoardPort() override;

    // 0, or an errno value with the system's words in errorText().
    long open(const QString &device, const console::LineSettings &line);
    void close();
    bool isOpen() const { return m_serial.IsOpen(); }
    QString errorText() const { return m_serial.GetLastErrorText(); }
    platform::CSerial &serial() { return m_serial; }

signals:
    void lost();

protected:
    bool event(QEvent *event) override;

private:
    void readAll();

    platform::CSerialWnd m_serial;
    DataHandler m_onData;
};

} // namespace cli
