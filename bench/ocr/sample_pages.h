#pragma once
// Rendered pages the benchmarks read, the same in every benchmark.
#include <QImage>

// 1024 x 768, seven English lines.
QImage englishPage();
// 1280 x 720, window-like: a menu bar, a sidebar and a body of short lines, 20 in all.
QImage screenshotPage();
// 1024 x 768, six Simplified Chinese lines.
QImage chinesePage();
// 2480 x 3508, an A4 page at 300 dpi with 40 lines.
QImage scannedPage();
// 400 x 60, one line.
QImage singleLine();
