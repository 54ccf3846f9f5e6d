// The bundled program icon: the .ico holds every size in every colour depth
// and each image shows the same picture as the full-colour PNG; AppIcon()
// offers the three sizes.
#include "resources/AppIcon.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

const QString kIco = QStringLiteral(":/icons/velmora.ico");

QString pngPath(int size)
{
    return QStringLiteral(":/icons/%1.png").arg(size);
}

QByteArray readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct DirectoryEntry
{
    int width;
    int height;
    int colourCount;
    int bitCount;
    QByteArray payload;
};

// Reads the ICONDIR and its entries by hand: Qt's reader does not tell the
// colour depth an image was stored in.
std::vector<DirectoryEntry> readDirectory(const QByteArray &ico)
{
    const auto u16 = [&](int at) { return int(qFromLittleEndian<quint16>(ico.constData() + at)); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(ico.constData() + at); };
    std::vector<DirectoryEntry> entries;
    if (ico.size() < 6 || u16(0) != 0 || u16(2) != 1)
        return entries;
    const int count = u16(4);
    if (ico.size() < 6 + 16 * count)
        return entries;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + 16 * i;
        const quint32 bytes = u32(at + 8);
        const quint32 offset = u32(at + 12);
        if (offset > quint32(ico.size()) || bytes > quint32(ico.size()) - offset)
            return {};
        entries.push_back({quint8(ico[at]) ? quint8(ico[at]) : 256, quint8(ico[at + 1]) ? quint8(ico[at + 1]) : 256,
                           quint8(ico[at + 2]), u16(at + 6), ico.mid(int(offset), int(bytes))});
    }
    return entries;
}

// Summed channel differences: the measure Qt picks the nearest palette
// entry by.
int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

TEST(IconFile, HoldsEachSizeInSixteenTwoHundredFiftySixAndFullColour)
{
    resources::InitResources();
    const std::vector<DirectoryEntry> entries = readDirectory(readResource(kIco));
    ASSERT_EQ(entries.size(), 9u);

    std::set<std::pair<int, int>> found;
    for (const DirectoryEntry &e : entries) {
        SCOPED_TRACE(testing::Message() << e.width << " px, " << e.bitCount << " bit");
        EXPECT_EQ(e.width, e.height);
        found.insert({e.width, e.bitCount});
        if (e.bitCount == 32) {
            // Full colour goes in as PNG, so alpha survives.
            EXPECT_TRUE(e.payload.startsWith("\x89PNG\r\n\x1a\n"));
            EXPECT_EQ(e.colourCount, 0);
        } else {
            ASSERT_GE(e.payload.size(), 40);
            EXPECT_EQ(qFromLittleEndian<quint32>(e.payload.constData()), 40u);
            EXPECT_EQ(qFromLittleEndian<qint32>(e.payload.constData() + 4), e.width);
            // Colour bits and AND mask stack up to twice the height.
            EXPECT_EQ(qFromLittleEndian<qint32>(e.payload.constData() + 8), 2 * e.height);
            EXPECT_EQ(qFromLittleEndian<quint16>(e.payload.constData() + 14), e.bitCount);
            EXPECT_EQ(e.colourCount, e.bitCount == 4 ? 16 : 0);
            const int colourRow = (e.width * e.bitCount + 31) / 32 * 4;
            const int maskRow = (e.width + 31) / 32 * 4;
            const int paletteBytes = 4 << e.bitCount;
            EXPECT_EQ(e.payload.size(), 40 + paletteBytes + (colourRow + maskRow) * e.height);
        }
    }
    const std::set<std::pair<int, int>> expected = {{48, 4},  {48, 8}, {48, 32}, {32, 4}, {32, 8},
                                                    {32, 32}, {16, 4}, {16, 8},  {16, 32}};
    EXPECT_EQ(found, expected);
}

// Every image Qt reads from the .ico must show the PNG of its size: the same
// see-through pixels and, elsewhere, colours no further off than the palette
// forces. A flipped, shifted or wrongly packed bitmap fails this.
TEST(IconFile, EveryImageShowsThePictureOfItsSize)
{
    resources::InitResources();
    const std::vector<DirectoryEntry> entries = readDirectory(readResource(kIco));
    QImageReader reader(kIco, "ico");
    ASSERT_EQ(reader.imageCount(), 9);
    ASSERT_EQ(entries.size(), 9u);

    for (int i = 0; i < reader.imageCount(); ++i) {
        const DirectoryEntry &entry = entries[size_t(i)];
        SCOPED_TRACE(testing::Message() << "image " << i << ": " << entry.width << " px, " << entry.bitCount << " bit");
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        const QImage png = QImage(pngPath(entry.width)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(png.isNull());
        ASSERT_EQ(image.size(), png.size());

        // Farthest any colour lies from its nearest entry in the palette in use
        // (VGA's sixteen: mid grey 64,64,64; a 6x6x6 cube: 25 a channel); full
        // colour must match exactly.
        const int allowed = entry.bitCount == 4 ? 192 : entry.bitCount == 8 ? 75 : 0;
        int shown = 0;
        int worst = 0;
        for (int y = 0; y < png.height(); ++y) {
            for (int x = 0; x < png.width(); ++x) {
                const QRgb want = png.pixel(x, y);
                const QRgb got = image.pixel(x, y);
                if (entry.bitCount == 32) {
                    ASSERT_EQ(got, want) << "at " << x << "," << y;
                    continue;
                }
                const bool wantShown = qAlpha(want) >= 128;
                ASSERT_EQ(qAlpha(got), wantShown ? 255 : 0) << "at " << x << "," << y;
                if (wantShown) {
                    ++shown;
                    worst = std::max(worst, distance(got, want));
                }
            }
        }
        EXPECT_LE(worst, allowed);
        if (entry.bitCount != 32) {
            EXPECT_GT(shown, png.width() * png.height() / 2) << "most of the square is board";
            EXPECT_LT(shown, png.width() * png.height()) << "the corners are rounded off";
        }
    }
}

TEST(AppIcon, OffersSixteenThirtyTwoAndFortyEightPixels)
{
    const QIcon icon = resources::AppIcon();
    ASSERT_FALSE(icon.isNull());
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, QList<QSize>({QSize(16, 16), QSize(32, 32), QSize(48, 48)}));

    for (const int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        // The pixmap is the drawn image itself, not a scaled neighbour.
        const QImage shown = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage drawn = QImage(pngPath(size)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(shown, drawn);
    }
}

} // namespace
