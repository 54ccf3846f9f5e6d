#include "console/ConsoleFilter.h"

#include <QLatin1String>

namespace console {

namespace {

constexpr uchar kBel = 0x07;
constexpr uchar kBs = 0x08;
constexpr uchar kTab = 0x09;
constexpr uchar kLf = 0x0A;
constexpr uchar kCr = 0x0D;
constexpr uchar kCan = 0x18;
constexpr uchar kSub = 0x1A;
constexpr uchar kEsc = 0x1B;
constexpr uchar kDel = 0x7F;
constexpr char32_t kReplacement = 0xFFFD;

bool isPrintableAscii(uchar c)
{
    return (c >= 0x20 && c < kDel) || c == kTab;
}

// C1 controls, and characters a text pane takes for structure rather than
// text: line and paragraph separators, and the noncharacters Qt uses to
// mark frames. None of them may break a line behind the filter's back.
bool isHidden(char32_t c)
{
    return (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

} // namespace

ConsoleFilter::ConsoleFilter() = default;

void ConsoleFilter::reset()
{
    m_utf8Missing = 0;
    m_lineEnd = LineEnd::None;
    m_escape = Escape::None;
    m_escapeLength = 0;
}

void ConsoleFilter::feed(const char *data, qsizetype size, std::vector<DisplayOp> &out)
{
    if (!data || size <= 0)
        return;

    const auto *p = reinterpret_cast<const uchar *>(data);
    const auto *const end = p + size;
    while (p < end) {
        if (m_utf8Missing > 0) {
            // Only possible outside escape sequences; a byte that does not
            // continue the character ends it and is looked at again.
            if (*p >= m_utf8Lowest && *p <= m_utf8Highest) {
                continueCharacter(*p, out);
                ++p;
            } else {
                m_utf8Missing = 0;
                appendCharacter(kReplacement, out);
            }
            continue;
        }
        if (m_escape != Escape::None) {
            if (handleEscape(*p, out))
                ++p;
            continue;
        }
        if (isPrintableAscii(*p)) {
            const uchar *const run = p;
            do
                ++p;
            while (p < end && isPrintableAscii(*p));
            textTarget(out).append(QLatin1String(reinterpret_cast<const char *>(run), p - run));
            continue;
        }
        if (*p < 0x80)
            handleControl(*p, out);
        else
            startCharacter(*p, out);
        ++p;
    }
}

void ConsoleFilter::handleControl(uchar c, std::vector<DisplayOp> &out)
{
    switch (c) {
    case kLf:
        push(DisplayOp::Kind::NewLine, out);
        m_lineEnd = m_lineEnd == LineEnd::PendingCr ? LineEnd::None : LineEnd::UnpairedLf;
        break;
    case kCr:
        if (m_lineEnd == LineEnd::UnpairedLf) {
            m_lineEnd = LineEnd::None; // LF CR: the line break is already out
        } else {
            resolvePendingCr(out); // CR CR: the first one stands alone
            m_lineEnd = LineEnd::PendingCr;
        }
        break;
    case kBs:
        resolvePendingCr(out);
        push(DisplayOp::Kind::Backspace, out);
        break;
    case kEsc:
        m_escape = Escape::Start;
        m_escapeLength = 1;
        break;
    default:
        // NUL, the other C0 controls and DEL leave no trace, not even
        // between the two halves of a line end.
        break;
    }
}

// Consumes one byte of an escape sequence. Returns false when the byte does
// not belong to it: the caller then looks at it again in the state left
// behind.
bool ConsoleFilter::handleEscape(uchar c, std::vector<DisplayOp> &out)
{
    const auto finish = [this] {
        m_escape = Escape::None;
        return true;
    };

    switch (m_escape) {
    case Escape::None:
        return false;
    case Escape::String:
        if (c == kBel || c == kCan || c == kSub)
            return finish();
        if (c == kEsc)
            m_escape = Escape::StringEscape;
        break;
    case Escape::StringEscape:
        if (c == '\\')
            return finish();
        // Any other ESC ends the string and starts a sequence of its own.
        m_escape = Escape::Start;
        m_escapeLength = 1;
        return false;
    case Escape::Start:
    case Escape::Intermediate:
    case Escape::Csi:
        if (c == kEsc) {
            m_escape = Escape::Start;
            m_escapeLength = 1;
            return true;
        }
        if (c == kCan || c == kSub)
            return finish();
        if (c < 0x20) {
            // Terminals carry out controls in the middle of a sequence.
            handleControl(c, out);
            break;
        }
        if (c == kDel)
            break;
        if (c > kDel) {
            // Not part of any sequence: drop what came so far, show this.
            m_escape = Escape::None;
            return false;
        }
        if (m_escape == Escape::Csi) {
            if (c >= 0x40)
                return finish();
            break; // parameter or intermediate byte
        }
        if (m_escape == Escape::Start) {
            if (c == '[') {
                m_escape = Escape::Csi;
                break;
            }
            if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                m_escape = Escape::String;
                break;
            }
        }
        if (c >= 0x30)
            return finish(); // final byte of ESC [intermediates] final
        m_escape = Escape::Intermediate;
        break;
    }

    // Unterminated garbage must not hold back the text for long.
    if (++m_escapeLength >= kMaxEscapeLength)
        m_escape = Escape::None;
    return true;
}

// The lead byte decides how many bytes follow and, for the first of them, a
// narrower range that keeps out overlong forms, surrogates and code points
// past U+10FFFF.
void ConsoleFilter::startCharacter(uchar lead, std::vector<DisplayOp> &out)
{
    m_utf8Lowest = 0x80;
    m_utf8Highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        m_utf8Missing = 1;
        m_utf8CodePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        m_utf8Missing = 2;
        m_utf8CodePoint = lead & 0x0F;
        if (lead == 0xE0)
            m_utf8Lowest = 0xA0;
        else if (lead == 0xED)
            m_utf8Highest = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        m_utf8Missing = 3;
        m_utf8CodePoint = lead & 0x07;
        if (lead == 0xF0)
            m_utf8Lowest = 0x90;
        else if (lead == 0xF4)
            m_utf8Highest = 0x8F;
    } else {
        appendCharacter(kReplacement, out); // stray continuation byte or never valid
    }
}

void ConsoleFilter::continueCharacter(uchar next, std::vector<DisplayOp> &out)
{
    m_utf8CodePoint = (m_utf8CodePoint << 6) | (next & 0x3F);
    m_utf8Lowest = 0x80;
    m_utf8Highest = 0xBF;
    if (--m_utf8Missing == 0)
        appendCharacter(m_utf8CodePoint, out);
}

void ConsoleFilter::appendCharacter(char32_t codePoint, std::vector<DisplayOp> &out)
{
    if (isHidden(codePoint))
        return;
    if (QChar::requiresSurrogates(codePoint)) {
        const QChar pair[2] = {QChar(QChar::highSurrogate(codePoint)), QChar(QChar::lowSurrogate(codePoint))};
        textTarget(out).append(pair, 2);
    } else {
        textTarget(out).append(QChar(char16_t(codePoint)));
    }
}

void ConsoleFilter::resolvePendingCr(std::vector<DisplayOp> &out)
{
    if (m_lineEnd == LineEnd::PendingCr)
        push(DisplayOp::Kind::CarriageReturn, out);
    m_lineEnd = LineEnd::None;
}

QString &ConsoleFilter::textTarget(std::vector<DisplayOp> &out)
{
    resolvePendingCr(out);
    if (out.empty() || out.back().kind != DisplayOp::Kind::Text)
        out.push_back(DisplayOp{DisplayOp::Kind::Text, QString()});
    return out.back().text;
}

void ConsoleFilter::push(DisplayOp::Kind kind, std::vector<DisplayOp> &out)
{
    out.push_back(DisplayOp{kind, QString()});
}

} // namespace console
