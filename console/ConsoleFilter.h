#pragma once

// Turns the raw bytes a board prints on its serial line into display
// operations, the way a serial terminal shows them: line ends in any of the
// usual spellings become one line break, a lone carriage return goes back to
// the start of the line, backspace moves left, escape sequences and other
// control bytes vanish, and the text is decoded as UTF-8 (each malformed
// piece shows as one U+FFFD, as the Unicode standard recommends).
//
// The bytes arrive in arbitrary chunks; everything that can straddle two
// chunks (a CR LF pair, a UTF-8 character, an escape sequence) is carried
// over in the filter's state.

#include <QString>
#include <QtGlobal>

#include <vector>

namespace console {

struct DisplayOp
{
    enum class Kind { Text, NewLine, CarriageReturn, Backspace };
    Kind kind;
    QString text; // only for Kind::Text; never holds a control character
};

class ConsoleFilter
{
public:
    // Longest escape sequence followed before it is given up and dropped.
    static constexpr int kMaxEscapeLength = 64;

    ConsoleFilter();

    // Appends the operations for these bytes to `out`; a Text operation is
    // merged into a Text operation already at the end of `out`.
    void feed(const char *data, qsizetype size, std::vector<DisplayOp> &out);

    // Forgets everything carried over from earlier chunks.
    void reset();

private:
    // What the last line-end character left behind.
    enum class LineEnd {
        None,       // nothing pending
        PendingCr,  // a CR whose meaning depends on the next character
        UnpairedLf, // a lone LF; a CR right after it belongs to it
    };

    enum class Escape {
        None,         // plain text
        Start,        // after ESC
        Intermediate, // ESC followed by intermediate bytes
        Csi,          // ESC [ ...
        String,       // ESC ] / P / X / ^ / _ ... up to BEL or ESC backslash
        StringEscape, // ESC inside such a string
    };

    void handleControl(uchar c, std::vector<DisplayOp> &out);
    bool handleEscape(uchar c, std::vector<DisplayOp> &out);
    void startCharacter(uchar lead, std::vector<DisplayOp> &out);
    void continueCharacter(uchar next, std::vector<DisplayOp> &out);
    void appendCharacter(char32_t codePoint, std::vector<DisplayOp> &out);
    void resolvePendingCr(std::vector<DisplayOp> &out);
    // The Text operation that new text goes to.
    QString &textTarget(std::vector<DisplayOp> &out);
    static void push(DisplayOp::Kind kind, std::vector<DisplayOp> &out);

    // UTF-8 character in progress: bytes still to come, the bits so far and
    // the range the next byte must fall in.
    int m_utf8Missing = 0;
    char32_t m_utf8CodePoint = 0;
    uchar m_utf8Lowest = 0x80;
    uchar m_utf8Highest = 0xBF;

    LineEnd m_lineEnd = LineEnd::None;
    Escape m_escape = Escape::None;
    int m_escapeLength = 0;
};

} // namespace console
