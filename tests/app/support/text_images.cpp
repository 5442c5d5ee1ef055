/*
 * Draws test images with QPainter in DejaVu Sans and checks that the recognition models are
 * installed. renderTextImage and busyPage build images in memory. saveImage writes one to disk in
 * the format that the file name's suffix picks.
 */
#include "text_images.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

QImage renderTextImage(const QStringList& lines, int pixelSize, int width)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    int textWidth = 0;
    for (const QString& line : lines)
        textWidth = qMax(textWidth, metrics.horizontalAdvance(line));
    // Rows are twice the font height apart. With two lines at pixelSize 48, the image is 2 *
    // lineHeight + 48 tall and at least the widest line plus 96 wide.
    const int lineHeight = metrics.height() * 2;
    QImage image(qMax(width, textWidth + 2 * pixelSize), lineHeight * int(lines.size()) + pixelSize,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(pixelSize, pixelSize + i * lineHeight + metrics.ascent(), lines.at(i));
    return image;
}

QString saveImage(const QImage& image, const QString& directory, const QString& fileName)
{
    const QString path = QDir(directory).filePath(fileName);
    image.save(path);
    return path;
}

bool modelsInstalled()
{
    const QString dir = QStringLiteral("/usr/share/tavrel-ocr/model/");
    // All four files must exist; the first missing one answers false.
    for (const char* name : {"det.param.bin", "det.bin", "rec_eng.param.bin", "rec_eng.bin"}) {
        if (!QFile::exists(dir + QString::fromLatin1(name)))
            return false;
    }
    return true;
}

QImage busyPage()
{
    QImage page(2880, 2880, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    painter.setFont(font);
    painter.setPen(Qt::black);
    QString line;
    // Every row holds the same 40 words. 80 rows 36 px apart, starting at y = 30, put the last
    // baseline at 2874 on the 2880 px page.
    for (int word = 0; word < 40; ++word)
        line += QStringLiteral("word%1 ").arg(word);
    for (int row = 0; row < 80; ++row)
        painter.drawText(5, 30 + row * 36, line);
    return page;
}
