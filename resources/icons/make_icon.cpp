// Draws the Velmora program icon and writes it out:
//   <dir>/velmora.ico                        48, 32 and 16 pixels, each in
//                                            16 colours, 256 colours and 24-bit
//                                            colour with alpha
//   <dir>/hicolor/<n>x<n>/apps/velmora.png   24 bit with alpha, for Linux desktops
// The picture: a green circuit board carrying a black chip, with a yellow
// arrow on the chip pointing down into it (firmware going onto the board).
//
// The generated files are committed; the normal build never runs this.
// Rebuild them with:  cmake --build <build> --target velmora_icons

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QTextStream>

#include <array>
#include <vector>

namespace {

constexpr std::array<int, 3> kSizes = {48, 32, 16};
// The full-colour images go in as PNG (24-bit colour plus alpha, counted as
// 32 bits in the directory as usual): Qt's reader ignores the AND mask of a
// 24-bit bitmap and would show its transparent corners black.
constexpr int kPngBitCount = 32;
constexpr std::array<int, 3> kBitCounts = {4, 8, kPngBitCount};

// Pixels less opaque than this are transparent in the palette images, which
// have only a one-bit mask.
constexpr int kAlphaThreshold = 128;

namespace colour {
const QColor boardTop(0x2a, 0xa0, 0x40);
const QColor boardBottom(0x22, 0x8e, 0x38);
const QColor boardEdge(0x08, 0x32, 0x0f);
const QColor chip(0x1c, 0x1c, 0x1c);
const QColor chipHighlight(0x4a, 0x4a, 0x4a);
const QColor pin(0xd0, 0xd0, 0xd0);
const QColor pad(0xd4, 0xa0, 0x17);
const QColor hole(0x08, 0x32, 0x0f);
const QColor arrow(0xff, 0xd2, 0x1a);
} // namespace colour

// Draws the picture for one size. The layout sits on a 16-cell grid so that
// every size keeps the same proportions; a cell is one grid step in pixels,
// always a whole number so edges fall on pixel boundaries.
QImage drawIcon(int size)
{
    const int cell = size / 16;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Board: a rounded square with a dark edge, lit slightly from above.
    const QRectF board(cell, cell, 14 * cell, 14 * cell);
    const qreal radius = size <= 16 ? 1.5 : 1.5 * cell;
    p.setBrush(colour::boardEdge);
    p.drawRoundedRect(board, radius, radius);
    QLinearGradient fill(board.topLeft(), board.bottomLeft());
    fill.setColorAt(0, colour::boardTop);
    fill.setColorAt(1, colour::boardBottom);
    p.setBrush(fill);
    p.drawRoundedRect(board.adjusted(1, 1, -1, -1), radius - 1, radius - 1);

    // Mounting holes in the corners, where there is room for them.
    if (size >= 32) {
        const qreal at = 2.75 * cell;
        const qreal outer = 0.8 * cell;
        for (const QPointF c :
             {QPointF(at, at), QPointF(size - at, at), QPointF(at, size - at), QPointF(size - at, size - at)}) {
            p.setBrush(colour::pad);
            p.drawEllipse(c, outer, outer);
            p.setBrush(colour::hole);
            p.drawEllipse(c, outer / 2, outer / 2);
        }
    }

    // Chip with pins on all four sides: 2 pins a side at 16 px, more when
    // there is room for them to read as separate pins.
    const QRect chip(4 * cell, 4 * cell, 8 * cell, 8 * cell);
    const int pinsPerSide = size >= 48 ? 6 : size >= 32 ? 4 : 2;
    const int pinWidth = size >= 32 ? 2 : 1;
    const int pinLength = size >= 48 ? 3 : size >= 32 ? 2 : 1;
    p.setBrush(colour::pin);
    for (int i = 0; i < pinsPerSide; ++i) {
        // Pins spread evenly, centred along the side.
        const int pitch = size >= 32 ? 4 : 3;
        const int span = (pinsPerSide - 1) * pitch + pinWidth;
        const int offset = (chip.width() - span) / 2 + i * pitch;
        p.drawRect(QRect(chip.left() - pinLength, chip.top() + offset, pinLength, pinWidth));
        p.drawRect(QRect(chip.right() + 1, chip.top() + offset, pinLength, pinWidth));
        p.drawRect(QRect(chip.left() + offset, chip.top() - pinLength, pinWidth, pinLength));
        p.drawRect(QRect(chip.left() + offset, chip.bottom() + 1, pinWidth, pinLength));
    }
    p.setBrush(colour::chip);
    p.drawRect(chip);
    if (size >= 32) {
        // A lighter top and left edge and the pin-1 mark give the chip body.
        p.setBrush(colour::chipHighlight);
        p.drawRect(QRect(chip.left(), chip.top(), chip.width(), 1));
        p.drawRect(QRect(chip.left(), chip.top(), 1, chip.height()));
        const qreal mark = 0.5 * cell;
        p.drawEllipse(QPointF(chip.left() + 1.5 * cell, chip.top() + 1.5 * cell), mark, mark);
    }

    // Arrow pointing down onto the chip. At 16 px it is laid out pixel by
    // pixel: an antialiased slope would blur into the chip.
    p.setBrush(colour::arrow);
    if (size <= 16) {
        p.drawRect(QRect(7, 5, 2, 3));
        p.drawRect(QRect(5, 8, 6, 1));
        p.drawRect(QRect(6, 9, 4, 1));
        p.drawRect(QRect(7, 10, 2, 1));
    } else {
        p.drawRect(QRectF(7 * cell, 5 * cell, 2 * cell, 3 * cell));
        const QPolygonF head({QPointF(5 * cell, 8 * cell), QPointF(11 * cell, 8 * cell), QPointF(8 * cell, 11 * cell)});
        p.drawPolygon(head);
    }
    p.end();

    return image.convertToFormat(QImage::Format_ARGB32);
}

QList<QRgb> palette16()
{
    // The sixteen colours every display adapter since VGA can show.
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QList<QRgb> palette256()
{
    // The sixteen base colours, a 6x6x6 colour cube and a grey ramp between
    // the cube's greys: a fixed palette, so the output does not change with
    // small edits to the drawing.
    QList<QRgb> colours = palette16();
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                colours.append(qRgb(r * 51, g * 51, b * 51));
    for (int grey = 8; colours.size() < 256; grey += 10) {
        if (!colours.contains(qRgb(grey, grey, grey)))
            colours.append(qRgb(grey, grey, grey));
    }
    return colours;
}

// The one-bit mask: true where the pixel shows the background.
std::vector<bool> transparencyMask(const QImage &argb)
{
    std::vector<bool> mask;
    mask.reserve(static_cast<size_t>(argb.width()) * argb.height());
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            mask.push_back(qAlpha(argb.pixel(x, y)) < kAlphaThreshold);
    return mask;
}

// Opaque copy of the picture: masked pixels become black, as the mask
// expects, and the rest keep their colour without their softness.
QImage flatten(const QImage &argb, const std::vector<bool> &mask)
{
    QImage flat(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = argb.pixel(x, y);
            const bool hidden = mask[static_cast<size_t>(y) * argb.width() + x];
            flat.setPixel(x, y, hidden ? qRgb(0, 0, 0) : qRgb(qRed(c), qGreen(c), qBlue(c)));
        }
    }
    return flat;
}

int rowBytes(int width, int bitCount)
{
    return (width * bitCount + 31) / 32 * 4;
}

QByteArray pngData(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// One palette image in the .ico layout: BITMAPINFOHEADER (height doubled for
// the mask), palette, colour bits bottom-up, then the AND mask bottom-up.
QByteArray paletteImage(const QImage &argb, int bitCount)
{
    const int w = argb.width();
    const int h = argb.height();
    const std::vector<bool> mask = transparencyMask(argb);
    const QList<QRgb> colours = bitCount == 4 ? palette16() : palette256();
    // Plain nearest-colour mapping: dithering at these sizes only adds noise.
    const QImage indexed =
        flatten(argb, mask).convertToFormat(QImage::Format_Indexed8, colours, Qt::ThresholdDither | Qt::AvoidDither);

    const int colourRow = rowBytes(w, bitCount);
    const int maskRow = rowBytes(w, 1);

    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(bitCount) << quint32(0)
      << quint32(colourRow * h + maskRow * h) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (const QRgb c : colours)
        s << quint8(qBlue(c)) << quint8(qGreen(c)) << quint8(qRed(c)) << quint8(0);

    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(colourRow, '\0');
        for (int x = 0; x < w; ++x) {
            if (bitCount == 4)
                row[x / 2] = char(row[x / 2] | (indexed.pixelIndex(x, y) << (x % 2 ? 0 : 4)));
            else
                row[x] = char(indexed.pixelIndex(x, y));
        }
        s.writeRawData(row.constData(), row.size());
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskRow, '\0');
        for (int x = 0; x < w; ++x)
            if (mask[static_cast<size_t>(y) * w + x])
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        s.writeRawData(row.constData(), row.size());
    }
    return out;
}

struct IconEntry
{
    int size;
    int bitCount;
    QByteArray data;
};

// ICONDIR, one ICONDIRENTRY per image, then the images.
QByteArray icoFile(const std::vector<IconEntry> &entries)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s << quint16(0) << quint16(1) << quint16(entries.size());
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (const IconEntry &e : entries) {
        const quint8 dimension = e.size >= 256 ? 0 : quint8(e.size);
        const quint8 colourCount = e.bitCount < 8 ? quint8(1 << e.bitCount) : 0;
        s << dimension << dimension << colourCount << quint8(0) << quint16(1) << quint16(e.bitCount)
          << quint32(e.data.size()) << offset;
        offset += quint32(e.data.size());
    }
    for (const IconEntry &e : entries)
        s.writeRawData(e.data.constData(), e.data.size());
    return out;
}

bool writeFile(const QString &path, const QByteArray &data, QTextStream &err)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush()) {
        err << "cannot write " << path << ": " << file.errorString() << '\n';
        return false;
    }
    return true;
}

bool writePng(const QString &path, const QByteArray &png, QTextStream &err)
{
    if (!QDir().mkpath(QFileInfo(path).path())) {
        err << "cannot create the folder of " << path << '\n';
        return false;
    }
    return writeFile(path, png, err);
}

// Reads the .ico back through Qt's own reader, as the program will.
std::vector<QImage> readIco(const QString &path, QTextStream &err)
{
    QImageReader reader(path, "ico");
    std::vector<QImage> images;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i)) {
            err << path << ": cannot go to image " << i << '\n';
            return {};
        }
        QImage image = reader.read();
        if (image.isNull()) {
            err << path << ": image " << i << ": " << reader.errorString() << '\n';
            return {};
        }
        images.push_back(image);
    }
    return images;
}

// The nine images four times enlarged, on a light and on a dark background.
QImage preview(const std::vector<QImage> &images)
{
    constexpr int scale = 4;
    constexpr int gap = 16;
    constexpr int cellSize = 48 * scale;
    const int width = gap + int(images.size()) * (cellSize + gap);
    const int height = 2 * (cellSize + gap) + gap;
    QImage sheet(width, height, QImage::Format_RGB32);
    QPainter p(&sheet);
    p.fillRect(QRect(0, 0, width, height / 2), QColor(0xe8, 0xe8, 0xe8));
    p.fillRect(QRect(0, height / 2, width, height - height / 2), QColor(0x30, 0x30, 0x38));
    for (int row = 0; row < 2; ++row) {
        int x = gap;
        for (const QImage &image : images) {
            const QImage big = image.convertToFormat(QImage::Format_ARGB32)
                                   .scaled(image.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            p.drawImage(x, gap + row * (cellSize + gap) + (cellSize - big.height()), big);
            x += cellSize + gap;
        }
    }
    return sheet;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription("Draws the Velmora icon into the given resources/icons folder.");
    parser.addHelpOption();
    parser.addPositionalArgument("dir", "Folder that receives velmora.ico and hicolor/.");
    const QCommandLineOption previewOption("preview", "Also write an enlarged view of the .ico images.", "file.png");
    parser.addOption(previewOption);
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        err << "usage: " << QCoreApplication::arguments().value(0) << " [--preview file.png] <dir>\n";
        return 2;
    }
    const QString dir = parser.positionalArguments().first();

    std::vector<IconEntry> entries;
    for (const int size : kSizes) {
        const QImage image = drawIcon(size);
        const QByteArray png = pngData(image);
        if (png.isEmpty()) {
            err << "cannot encode the " << size << " px image as PNG\n";
            return 1;
        }
        if (!writePng(QStringLiteral("%1/hicolor/%2x%2/apps/velmora.png").arg(dir).arg(size), png, err))
            return 1;
        for (const int bitCount : kBitCounts)
            entries.push_back({size, bitCount, bitCount == kPngBitCount ? png : paletteImage(image, bitCount)});
    }
    const QString ico = dir + QStringLiteral("/velmora.ico");
    if (!writeFile(ico, icoFile(entries), err))
        return 1;

    const std::vector<QImage> images = readIco(ico, err);
    if (images.size() != entries.size()) {
        err << ico << ": Qt reads " << images.size() << " images, " << entries.size() << " written\n";
        return 1;
    }
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].width() != entries[i].size || images[i].height() != entries[i].size) {
            err << ico << ": image " << i << " reads back as " << images[i].width() << 'x' << images[i].height()
                << '\n';
            return 1;
        }
    }

    if (parser.isSet(previewOption)) {
        const QString path = parser.value(previewOption);
        if (!preview(images).save(path)) {
            err << "cannot write " << path << '\n';
            return 1;
        }
    }
    return 0;
}
