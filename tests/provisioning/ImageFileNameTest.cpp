#include "provisioning/ImageFileName.h"

#include "tftp/ServedFiles.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using namespace provisioning;

namespace {

struct NameCase
{
    const char *path;
    const char *windows;
    const char *posix;
};

const NameCase kNameCases[] = {
    {"C:\\img\\sub\\u-boot.bin", "u-boot.bin", "u-boot.bin"},
    {"u-boot.bin", "u-boot.bin", "u-boot.bin"},
    {"D:u-boot.bin", "D:u-boot.bin", "D:u-boot.bin"},
    {"C:/img/u-boot.bin", "C:/img/u-boot.bin", "u-boot.bin"},
    {"/home/a/uImage", "/home/a/uImage", "uImage"},
    {"C:\\img\\", "", ""},
    {"/srv/tftp/", "/srv/tftp/", ""},
    {"\\", "", ""},
    {"", "", ""},
    // The later separator wins, whichever kind it is.
    {"C:\\a/b\\rootfs.ubi", "rootfs.ubi", "rootfs.ubi"},
    {"C:\\a\\b/rootfs.ubi", "b/rootfs.ubi", "rootfs.ubi"},
    {"\\\\server\\share\\my logo.jpg", "my logo.jpg", "my logo.jpg"},
    {"C:\\이미지\\로고.jpg", "로고.jpg", "로고.jpg"},
};

} // namespace

TEST(GetImageFileName, BothSeparatorRules)
{
    for (const NameCase &c : kNameCases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(GetImageFileName(path, SeparatorRule::Windows).toStdString(), c.windows);
        EXPECT_EQ(GetImageFileName(path, SeparatorRule::Posix).toStdString(), c.posix);
    }
}

TEST(GetImageFileName, ByDefaultBothSlashesSeparate)
{
    const SeparatorRule hostRule = SeparatorRule::Posix;
    for (const NameCase &c : kNameCases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(GetImageFileName(path), GetImageFileName(path, hostRule));
    }
}

TEST(GetImageFileName, TheBuiltInServerAnswersToTheNameTheLineCarries)
{
    // The board asks for what the line names; a server that cut the path
    // elsewhere would refuse the image.
    for (const NameCase &c : kNameCases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        const std::string onTheLine = GetImageFileName(path).toStdString();
        EXPECT_EQ(tftp::ServedFiles::bareName(path.toStdString()), onTheLine);
        if (onTheLine.empty())
            continue;
        const tftp::ServedFiles served({"/elsewhere/other.bin", path.toStdString()});
        const tftp::ServedFiles::Lookup lookup = served.lookup(onTheLine);
        EXPECT_EQ(lookup.verdict, tftp::ServedFiles::Verdict::Found);
        EXPECT_EQ(lookup.path, path.toStdString());
    }
}

namespace {

struct Cp949Case
{
    const char *label;
    QByteArray path;
    QByteArray name;
};

// Keeps embedded bytes exactly as written, without counting them by hand.
template <std::size_t N> QByteArray Bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

} // namespace

TEST(GetImageFileNameCp949, BackslashOnlyCountsWhereACharacterStarts)
{
    // CP949 assigns no syllable a trail byte of 0x5C, but the rule pairs any
    // lead byte with the byte after it, as the code page's character walk
    // does; 0x95 0x5C is such a pair.
    const Cp949Case cases[] = {
        {"trail byte 0x5C after the real separator",
         Bytes("C:\\img\\\x95\x5C"
               "abc.bin"),
         Bytes("\x95\x5C"
               "abc.bin")},
        {"name is only the pair", Bytes("C:\\img\\\x95\x5C"), Bytes("\x95\x5C")},
        {"no real separator at all",
         Bytes("\x95\x5C"
               "abc.bin"),
         Bytes("\x95\x5C"
               "abc.bin")},
        {"real separator right after the pair", Bytes("\x95\x5C\\name"), Bytes("name")},
        {"Korean folder and name", Bytes("C:\\\xC0\xCC\xB9\xCC\xC1\xF6\\\xB7\xCE\xB0\xED.jpg"),
         Bytes("\xB7\xCE\xB0\xED.jpg")},
        {"ends in a separator", Bytes("C:\\\xC7\xA5\\"), QByteArray()},
        {"lead byte as the last byte", Bytes("C:\\img\\\x95"), Bytes("\x95")},
        {"lead byte then separator at the end", Bytes("C:\\a\x95\\"), Bytes("a\x95\\")},
        {"slash is no separator", Bytes("C:/img/u-boot.bin"), Bytes("C:/img/u-boot.bin")},
        {"single-byte path", Bytes("C:\\img\\sub\\u-boot.bin"), Bytes("u-boot.bin")},
        {"0x80 and 0xFF are single bytes", Bytes("\x80\\\xFF\\x"), Bytes("x")},
        {"empty", QByteArray(), QByteArray()},
    };
    for (const Cp949Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(GetImageFileNameCp949(c.path).toHex(' ').toStdString(), c.name.toHex(' ').toStdString());
    }
}

TEST(UnsafeFileNameCharacter, OrdinaryImageNamesAreSafe)
{
    const char *names[] = {
        "uImage",
        "u-boot-2020.10.bin",
        "rootfs_v1+2.yaffs2",
        "로고.jpg",
        "UBOOT~1.BIN",  // no tilde expansion
        "img[1]*?.bin", // U-Boot does not glob
        "a=b,c@d!e%f^g.bin",
        "😀.bin", // outside the BMP, a surrogate pair
        "Ünïcödé-ñame.bin",
        "e\u0301.bin", // combining mark
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const std::optional<QChar> unsafe = UnsafeFileNameCharacter(QString::fromUtf8(name));
        EXPECT_FALSE(unsafe.has_value()) << "refused U+" << std::hex << unsafe->unicode();
    }
}

TEST(UnsafeFileNameCharacter, ReturnsTheCharacterThatWouldChangeTheLine)
{
    const char16_t refused[] = {
        u' ',   u';', u'"', u'\'', u'$',  u'\\', u'#',  u'&',  u'|',  u'<', u'>', u'(', u')',
        u'{',   u'}', u'`', u':',  u'\t', u'\n', u'\r', u'\v', u'\f', 0x01, 0x1B, 0x7F,
        0x85,   // C1 next line
        0x9B,   // C1 control sequence introducer
        0xA0,   // no-break space
        0x3000, // ideographic space
        0x2028, // line separator
        0x202E, // right-to-left override
        0x200B, // zero-width space
    };
    for (const char16_t c : refused) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << unsigned(c));
        for (const QString &name :
             {QString(QChar(c)) + QStringLiteral("uImage"), QStringLiteral("u") + QChar(c) + QStringLiteral("Image"),
              QStringLiteral("uImage") + QChar(c)}) {
            const std::optional<QChar> unsafe = UnsafeFileNameCharacter(name);
            ASSERT_TRUE(unsafe.has_value());
            EXPECT_EQ(unsafe->unicode(), c);
        }
    }
}

TEST(UnsafeFileNameCharacter, TheFirstOffenderIsReported)
{
    EXPECT_EQ(UnsafeFileNameCharacter(QStringLiteral("a;b c$d")), QChar(u';'));
    EXPECT_EQ(UnsafeFileNameCharacter(QStringLiteral("my image;1")), QChar(u' '));
}

TEST(UnsafeFileNameCharacter, LoneSurrogatesAreRefused)
{
    // They have no UTF-8 form, so the board would be asked for another name.
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    EXPECT_EQ(UnsafeFileNameCharacter(QStringLiteral("a") + high + QStringLiteral("b")), high);
    EXPECT_EQ(UnsafeFileNameCharacter(QStringLiteral("a") + low), low);
    EXPECT_EQ(UnsafeFileNameCharacter(QStringLiteral("a") + high), high);
    // A format character outside the BMP (a language tag) is refused too.
    const QString tag = QString::fromUcs4(U"x\U000E0001");
    EXPECT_EQ(UnsafeFileNameCharacter(tag), tag.at(1));
}
