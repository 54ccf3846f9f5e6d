/*
 * Reads the board's output one byte at a time, keeping the line so far, a half-received character
 * and an open escape in members, so a chunk may end anywhere. A byte goes first to a pending
 * character, then to an open escape, then to the control codes; only what is left becomes text.
 * Finished lines are handed back at once, and the rest waits for the next add(). Two streams must
 * not share one reader without a clear() between them.
 */
#include "provisioning/BoardLines.h"

namespace provisioning {

namespace {

// Bytes a UTF-8 sequence needs, judged by its first byte; 1 for anything
// that is no lead byte (it then shows as a replacement character).
int sequenceLength(uchar lead)
{
    // C0 and C1 could only start overlong forms and F5 upwards lies beyond U+10FFFF, so these
    // count as 1, like a stray continuation byte.
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

} // namespace

QStringList BoardLines::add(const char *data, qsizetype size)
{
    QStringList lines;
    for (qsizetype i = 0; i < size; ++i) {
        const uchar byte = uchar(data[i]);

        if (!m_pendingUtf8.isEmpty()) {
            // Continuation bytes have the form 10xxxxxx. Any other byte breaks the character off:
            // E2 82 LF gives one replacement character, and the LF still ends the line.
            if ((byte & 0xC0) == 0x80) {
                m_pendingUtf8 += char(byte);
                if (m_pendingUtf8.size() == sequenceLength(uchar(m_pendingUtf8.at(0)))) {
                    m_line += QString::fromUtf8(m_pendingUtf8);
                    m_pendingUtf8.clear();
                }
                continue;
            }
            m_line += QChar::ReplacementCharacter;
            m_pendingUtf8.clear();
        }

        if (m_escape == Escape::Started) {
            m_escape = byte == '[' ? Escape::Csi : Escape::None;
            continue;
        }
        if (m_escape == Escape::Csi) {
            // A byte from 40 to 7E ends the sequence, so ESC [ 3 1 m vanishes whole, its digits
            // included.
            if (byte >= 0x40 && byte <= 0x7E)
                m_escape = Escape::None;
            continue;
        }

        switch (byte) {
        case '\r':
        case '\n':
            endLine(byte, lines);
            continue;
        case '\b':
            if (!m_line.isEmpty())
                m_line.chop(1);
            continue;
        case '\t':
            markBegun();
            m_line += QLatin1Char(' ');
            continue;
        case 0x1B:
            m_escape = Escape::Started;
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F)
            continue;
        markBegun();
        if (byte < 0x80) {
            m_line += QLatin1Char(char(byte));
        } else if (sequenceLength(byte) > 1) {
            m_pendingUtf8 = QByteArray(1, char(byte));
        } else {
            m_line += QChar::ReplacementCharacter;
        }
        // Cutting to half the limit, not to the limit, keeps the removal rare: 4097 characters
        // become the last 2048, and about 2048 more fit before the next cut.
        if (m_line.size() > kMaxLineLength)
            m_line.remove(0, m_line.size() - kMaxLineLength / 2);
    }
    return lines;
}

void BoardLines::markBegun()
{
    // Also forgets an earlier CR: after "ab", CR, "x", backspace, the LF ends a new, empty line
    // rather than completing the CR.
    m_lineBegun = true;
    m_crEndedLine = false;
}

void BoardLines::endLine(uchar lineEnd, QStringList &lines)
{
    const bool lfAfterCr = lineEnd == '\n' && m_crEndedLine;
    if (!m_line.isEmpty())
        lines << m_line;
    else if (m_keepBlankLines && lineEnd == '\n' && !lfAfterCr)
        lines << QString();
    // CR CR LF (a tty adding its CR to a CR LF) still ends one line only.
    m_crEndedLine = lineEnd == '\r' && (!m_line.isEmpty() || m_crEndedLine);
    // Cleared only now, because the CR flag above depends on whether the line held text.
    m_line.clear();
    m_lineBegun = false;
}

void BoardLines::clear()
{
    m_line.clear();
    m_lineBegun = false;
    m_crEndedLine = false;
    m_pendingUtf8.clear();
    m_escape = Escape::None;
}

} // namespace provisioning
