#pragma once

// The board's serial port for the command line: opened with the line
// settings, what the board prints handed on as it arrives, a lost device
// told once.

#include "base/Result.h"
#include "console/LineSettings.h"
#include "platform/SerialPort.h"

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

    base::Result<void> open(const QString &device, const console::LineSettings &line);
    void close();
    bool isOpen() const { return m_serial.isOpen(); }
    platform::SerialPort &serial() { return m_serial; }

signals:
    void lost();

private:
    void readAll();

    platform::SerialPort m_serial;
    DataHandler m_onData;
};

} // namespace cli
