#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// Black lines of text on white, large and well spaced, as a screenshot of a page would be.
QImage renderTextImage(const QStringList& lines, int pixelSize = 48, int width = 0);

// Eighty long lines: seconds of recognition, so requests sent meanwhile meet a busy recogniser
// however fast it reads.
QImage busyPage();

// Saves into the directory and answers the file's path.
QString saveImage(const QImage& image, const QString& directory, const QString& fileName);

// Whether the converted models are installed where the engine reads them.
bool modelsInstalled();
