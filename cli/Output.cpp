/*
 * Keeps the board's raw bytes and the program's own lines from sharing a screen line, by
 * remembering whether the last board bytes ended in a newline. With JSON on, stdout carries the
 * objects alone.
 */
#include "cli/Output.h"

#include <QStringList>

namespace cli {

void Output::boardBytes(const char *data, qsizetype size)
{
    if (size <= 0)
        return;
    std::FILE *stream = personStream();
    std::fwrite(data, 1, size_t(size), stream);
    std::fflush(stream);
    // After "login: " the flag is set, so the next line of the program's own is preceded by a
    // newline.
    m_boardLineOpen = data[size - 1] != '\n';
}

void Output::endBoardLine()
{
    if (m_boardLineOpen)
        std::fputc('\n', personStream());
    m_boardLineOpen = false;
}

void Output::localLine(const QString &text)
{
    endBoardLine();
    std::FILE *stream = personStream();
    for (const QString &line : text.split(QLatin1Char('\n')))
        std::fprintf(stream, "[Velmora] %s\n", line.toUtf8().constData());
    std::fflush(stream);
}

void Output::error(const QString &text)
{
    endBoardLine();
    std::fflush(stdout);
    std::fprintf(stderr, "velmora-cli: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void Output::jsonLine(const QByteArray &object)
{
    if (!m_json)
        return;
    endBoardLine();
    std::fwrite(object.constData(), 1, size_t(object.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace cli
