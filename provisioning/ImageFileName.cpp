#include "provisioning/ImageFileName.h"

namespace provisioning {

namespace {

constexpr char kBackslash = '\\';

bool IsCp949LeadByte(uchar byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

// Characters U-Boot's command parsers (the simple parser and both hush
// shells) act on, so a file name must not carry them:
//   ;         ends a command (both parsers)
//   ' " `     quote; ` is command substitution in the hush grammar
//   \         escapes the next character, and is removed
//   $         expands a variable: $name and ${name} in hush, ${name} and
//             $(name) in the simple parser
//   #         starts a comment at the beginning of a word in hush
//   & |       && and || chain commands in hush; a single one is an error
//   ( ) { }   group commands in the newer hush
//   < >       redirections in the hush grammar, even where U-Boot passes
//             them through today
//   :         no parser meaning, but tftp reads "host:file" and would
//             fetch from another server
// Whitespace splits arguments and is refused separately. Everything else
// printable is plain text to them: letters, digits, . - _ + and also
// ~ (no tilde expansion), * ? [ ] (U-Boot's hush does not glob),
// ! % , = @ ^ / (meaningful only at the start of a command, or not at all).
constexpr char kSpecialAscii[] = ";'\"`\\$#&|(){}<>:";

bool IsSpecialAscii(char32_t c)
{
    for (const char *p = kSpecialAscii; *p; ++p) {
        if (c == char32_t(uchar(*p)))
            return true;
    }
    return false;
}

bool IsUnsafeCodePoint(char32_t c)
{
    if (c < 0x80)
        return c < 0x20 || c == 0x7F || c == ' ' || IsSpecialAscii(c);
    // Non-ASCII text reaches the board as UTF-8 bytes of 0x80 and above,
    // which no parser treats specially. Refused are only what would not
    // show as a plain character: C1 controls, Unicode spaces and line
    // breaks, and invisible format characters such as direction overrides.
    if (QChar::isSpace(c))
        return true;
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

} // namespace

QString GetImageFileName(const QString &path, SeparatorRule rule)
{
    const QStringView text(path);
    const std::u16string_view utf16(text.utf16(), std::size_t(text.size()));
    return path.mid(qsizetype(filename::BareNameStart(utf16, rule)));
}

QByteArray GetImageFileNameCp949(const QByteArray &ansiPath)
{
    // Walk character by character: a backslash only counts where a
    // character starts, never as the second byte of a double-byte one.
    qsizetype nameStart = 0;
    for (qsizetype i = 0; i < ansiPath.size();) {
        const uchar byte = uchar(ansiPath.at(i));
        if (IsCp949LeadByte(byte) && i + 1 < ansiPath.size()) {
            i += 2;
            continue;
        }
        if (byte == kBackslash)
            nameStart = i + 1;
        ++i;
    }
    return ansiPath.mid(nameStart);
}

std::optional<QChar> UnsafeFileNameCharacter(const QString &fileName)
{
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const QChar unit = fileName.at(i);
        char32_t codePoint = unit.unicode();
        if (unit.isHighSurrogate() && i + 1 < fileName.size() && fileName.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, fileName.at(i + 1));
            if (IsUnsafeCodePoint(codePoint))
                return unit;
            ++i;
            continue;
        }
        // A lone surrogate has no UTF-8 form: the board would get other bytes
        // than the file's name.
        if (unit.isSurrogate() || IsUnsafeCodePoint(codePoint))
            return unit;
    }
    return std::nullopt;
}

} // namespace provisioning
