/*
 * Edits one command line on a serial terminal and keeps a ring of earlier lines. readLine() pulls
 * bytes from the console through processInputChar(), which folds cursor-key sequences into control
 * characters, and passes the result to processChar(), which changes the buffer and echoes the
 * change. m_num is the cursor and m_eolNum the line length, with m_num <= m_eolNum. The terminal
 * has no other cursor tracking, so each edit must print and back up exactly as many columns as
 * these two fields imply.
 */
#include "LineEditor.h"

#include "Console.h"

#include <cstring>

namespace ubootsim {

namespace {

constexpr char ctl(char c)
{
    // Maps a lowercase letter to its control code: 'a' gives 1 and 'p' gives 16.
    return char(c - 'a' + 1);
}

// EscSave waits for more bytes, EscConverted ends the sequence with the returned character, and
// EscReject replays the collected bytes as ordinary input.
enum EscapeAction { EscReject, EscSave, EscConverted };

// The casts make these match a char switch operand whether char is signed or not.
constexpr char kDel = char(255);
constexpr char kDel7 = char(127);
constexpr char kHistoryChar = '!';

} // namespace

// The extra byte holds the terminator of a line that fills all kBufferSize characters.
LineEditor::LineEditor(Console &console) : m_console(console), m_buf(kBufferSize + 1, '\0')
{ }

void LineEditor::clearHistory()
{
    for (auto &line : m_history)
        line.clear();
    m_histMax = 0;
    m_histAddIdx = 0;
    // -1 makes both history lookups return null until readLine() completes a line and sets a real
    // position.
    m_histCur = -1;
}

void LineEditor::putch(char c)
{
    m_console.putc(c);
}

int LineEditor::processEscapeChar(int ichar, int *action)
{
    int act = EscReject;
    switch (m_escLength) {
    case 1:
        // After ESC, any byte other than '[' or 'O' drops the ESC and stands for itself, so ESC x
        // yields x.
        act = (ichar == '[' || ichar == 'O') ? EscSave : EscConverted;
        break;
    case 2:
        switch (ichar) {
        case 'D':
            ichar = ctl('b');
            act = EscConverted;
            break; // <-
        case 'C':
            ichar = ctl('f');
            act = EscConverted;
            break; // ->
        case 'H':
            ichar = ctl('a');
            act = EscConverted;
            break; // Home
        case 'F':
            ichar = ctl('e');
            act = EscConverted;
            break; // End
        case 'A':
            ichar = ctl('p');
            act = EscConverted;
            break; // up
        case 'B':
            ichar = ctl('n');
            act = EscConverted;
            break; // down
        case '1':
        case '2':
        case '3':
        case '4':
        case '7':
        case '8':
            // Numbered keys exist only in the '[' form; a digit after ESC O is rejected.
            if (m_escSave[1] == '[')
                act = EscSave;
            break;
        }
        break;
    case 3:
        switch (ichar) {
        case '~':
            switch (m_escSave[2]) {
            case '3':
                ichar = ctl('d');
                act = EscConverted;
                break; // Delete
            case '1':
            case '7':
                ichar = ctl('a');
                act = EscConverted;
                break;
            case '4':
            case '8':
                ichar = ctl('e');
                act = EscConverted;
                break;
            }
            break;
        case '0':
            if (m_escSave[2] == '2')
                act = EscSave;
            break;
        }
        break;
    case 4:
        if (ichar == '0' || ichar == '1')
            act = EscSave; // bracketed paste
        break;
    case 5:
        if (ichar == '~') {
            // The paste markers ESC [ 200 ~ and ESC [ 201 ~ turn into 0, which processChar()
            // ignores, so pasted text arrives without them.
            ichar = 0;
            act = EscConverted;
        }
        break;
    }
    *action = act;
    return ichar;
}

int LineEditor::processInputChar(int ichar)
{
    // Zero asks for the next byte of a rejected sequence. Once all are handed out, the escape
    // state is reset and 0 tells readLine() to read the console.
    if (!ichar) {
        if (m_emitting) {
            if (m_emitUpTo < m_escLength)
                return m_escSave[std::size_t(m_emitUpTo++)];
            m_emitUpTo = 0;
            m_emitting = false;
            m_escLength = 0;
        }
        return 0;
    }
    if (ichar == '\n' || ichar == '\r')
        return '\n';

    if (m_escLength != 0) {
        int act = EscReject;
        ichar = processEscapeChar(ichar, &act);
        switch (act) {
        case EscSave:
            m_escSave[std::size_t(m_escLength++)] = char(ichar);
            ichar = 0;
            break;
        case EscReject:
            m_escSave[std::size_t(m_escLength++)] = char(ichar);
            // For ESC [ Z this returns the ESC; the following calls with 0 deliver '[' and 'Z'.
            ichar = m_escSave[std::size_t(m_emitUpTo++)];
            m_emitting = true;
            return ichar;
        case EscConverted:
            m_escLength = 0;
            break;
        }
    }
    if (ichar == '\x1b') {
        if (!m_escLength) {
            m_escSave[0] = char(ichar);
            m_escLength = 1;
        } else {
            m_console.puts("impossible condition #876\n");
            m_escLength = 0;
        }
        return 0;
    }
    return ichar;
}

void LineEditor::deleteAtCursor()
{
    // Needs m_num < m_eolNum, or the unsigned subtraction wraps.
    unsigned wlen = m_eolNum - m_num - 1;
    if (wlen) {
        std::memmove(&m_buf[m_num], &m_buf[m_num + 1], wlen);
        m_console.puts(std::string_view(&m_buf[m_num], wlen));
    }
    putch(' ');
    // Runs wlen + 1 times to undo the tail and the blank. Deleting b from "abcd" prints "cd" and a
    // space, then backs up 3 columns.
    do {
        backspace();
    } while (wlen--);
    --m_eolNum;
}

void LineEditor::addChar(char ichar, bool insert)
{
    const unsigned len = kBufferSize;
    // Overwriting inside the line does not lengthen it, so it works even when the buffer is full.
    // Growth stops with a bell at 1024 characters.
    if (insert || m_num == m_eolNum) {
        if (m_eolNum > len - 1) {
            putch('\a');
            return;
        }
        ++m_eolNum;
    }
    if (insert) {
        // Inserting x after the a of "abc" gives wlen 3: two bytes move up, "xbc" is printed, and
        // two backspaces put the cursor after the x.
        unsigned wlen = m_eolNum - m_num;
        if (wlen > 1)
            std::memmove(&m_buf[m_num + 1], &m_buf[m_num], wlen - 1);
        m_buf[m_num] = ichar;
        m_console.puts(std::string_view(&m_buf[m_num], wlen));
        ++m_num;
        while (--wlen)
            backspace();
    } else {
        m_buf[m_num] = ichar;
        m_console.puts(std::string_view(&m_buf[m_num], 1));
        ++m_num;
    }
}

int LineEditor::processChar(char ichar)
{
    if (!ichar)
        return 1;
    if (ichar == '\n') {
        putch('\n');
        m_buf[m_eolNum] = '\0';
        return 0;
    }

    auto beginningOfLine = [this] {
        while (m_num) {
            backspace();
            --m_num;
        }
    };
    auto eraseToEol = [this] {
        if (m_num < m_eolNum) {
            // Blanks the tail on screen, then backs up once per dropped character until m_eolNum
            // equals m_num.
            m_console.puts(std::string(m_eolNum - m_num, ' '));
            do {
                backspace();
            } while (--m_eolNum > m_num);
        }
    };
    auto refreshToEol = [this] {
        if (m_num < m_eolNum) {
            m_console.puts(std::string_view(&m_buf[m_num], m_eolNum - m_num));
            m_num = m_eolNum;
        }
    };

    switch (ichar) {
    case ctl('a'):
        beginningOfLine();
        break;
    case ctl('c'):
        m_buf[0] = '\0';
        return -1;
    case ctl('f'):
        if (m_num < m_eolNum) {
            // Printing the character again is what moves the terminal cursor right.
            putch(m_buf[m_num]);
            ++m_num;
        }
        break;
    case ctl('b'):
        if (m_num) {
            backspace();
            --m_num;
        }
        break;
    case ctl('d'):
        if (m_num < m_eolNum)
            deleteAtCursor();
        break;
    case ctl('k'):
        eraseToEol();
        break;
    case ctl('e'):
        refreshToEol();
        break;
    case ctl('o'):
        m_insert = !m_insert;
        break;
    case ctl('w'):
        // the corrected word scan of current U-Boot
        if (m_num) {
            unsigned base = m_num;
            while (base > 0 && m_buf[base - 1] == ' ')
                --base;
            while (base > 0 && m_buf[base - 1] != ' ')
                --base;
            const unsigned wlen = m_num - base;
            m_eolNum -= wlen;
            // The + 1 moves the terminator too, which the strlen() below depends on.
            std::memmove(&m_buf[base], &m_buf[m_num], m_eolNum - base + 1);
            m_num = base;
            for (unsigned i = 0; i < wlen; ++i)
                backspace();
            m_console.puts(std::string_view(&m_buf[base], std::strlen(&m_buf[base])));
            m_console.puts(std::string(wlen, ' '));
            // Backs over the reprinted tail and the blanks. With the cursor after foo in "foo
            // bar", wlen is 3 and 4 characters remain, so 7 steps return to column 0.
            for (unsigned i = 0; i < wlen + m_eolNum - m_num; ++i)
                backspace();
        }
        break;
    case ctl('x'):
    case ctl('u'):
        beginningOfLine();
        eraseToEol();
        break;
    case kDel:
    case kDel7:
    case 8:
        // One step left, then the same as ^D.
        if (m_num) {
            --m_num;
            backspace();
            deleteAtCursor();
        }
        break;
    case ctl('p'):
    case ctl('n'): {
        const std::string *line = ichar == ctl('p') ? historyPrevious() : historyNext();
        if (!line) {
            putch('\a');
            break;
        }
        beginningOfLine();
        eraseToEol();
        // The old line must be erased first, because erasing uses the old m_num and m_eolNum. With
        // m_num now 0, refreshToEol() prints the whole recalled line.
        std::memcpy(m_buf.data(), line->c_str(), line->size() + 1);
        m_eolNum = unsigned(line->size());
        refreshToEol();
        break;
    }
    default:
        addChar(ichar, m_insert);
        break;
    }
    m_buf[m_eolNum] = '\0';
    return 1;
}

int LineEditor::readLine(const std::string &prompt, std::string *line)
{
    m_console.puts(prompt);

    // Only the editing state starts afresh; the history carries over between calls.
    m_escLength = 0;
    m_emitUpTo = 0;
    m_emitting = false;
    std::fill(m_buf.begin(), m_buf.end(), '\0');
    m_num = 0;
    m_eolNum = 0;
    m_insert = true;

    for (;;) {
        // Replayed bytes of a rejected sequence go before new console input, which keeps the
        // typing order.
        int ichar = processInputChar(0);
        if (!ichar)
            ichar = processInputChar(m_console.getchar());
        const int ret = processChar(char(ichar));
        if (ret < 0) {
            line->clear();
            return -1;
        }
        if (ret == 0)
            break;
    }
    *line = std::string(m_buf.data(), m_eolNum);
    // a NUL typed into the line ends the C string U-Boot works with
    line->resize(std::strlen(line->c_str()));
    if (!line->empty() && (*line)[0] != kHistoryChar)
        addToHistory(*line);
    // Parks the browsing position at the next free slot, so the first ^P finds the newest line.
    m_histCur = m_histAddIdx;
    return int(m_eolNum);
}

void LineEditor::addToHistory(const std::string &line)
{
    m_history[std::size_t(m_histAddIdx)] = line;
    // After slot 19 the index wraps to 0 and new lines replace the oldest. m_histMax is the
    // highest index reached and tells the lookups where to wrap.
    if (++m_histAddIdx >= kHistoryMax)
        m_histAddIdx = 0;
    if (m_histAddIdx > m_histMax)
        m_histMax = m_histAddIdx;
}

const std::string *LineEditor::historyPrevious()
{
    if (m_histCur < 0)
        return nullptr;
    const int oldCur = m_histCur;
    if (--m_histCur < 0)
        m_histCur = m_histMax;
    // The add slot marks the end of the ring. With three lines stored, ^P visits slots 2, 1 and 0,
    // then wraps to 3, the add slot, so the position is restored and null rings the bell.
    if (m_histCur == m_histAddIdx) {
        m_histCur = oldCur;
        return nullptr;
    }
    return &m_history[std::size_t(m_histCur)];
}

const std::string *LineEditor::historyNext()
{
    if (m_histCur < 0)
        return nullptr;
    if (m_histCur == m_histAddIdx)
        return nullptr;
    if (++m_histCur > m_histMax)
        m_histCur = 0;
    // Stepping past the newest line yields an empty one, which clears the input. A further ^N
    // returns null.
    if (m_histCur == m_histAddIdx)
        return &m_emptyLine;
    return &m_history[std::size_t(m_histCur)];
}

} // namespace ubootsim
