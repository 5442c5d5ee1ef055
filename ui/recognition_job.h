#pragma once

#include <QAtomicInt>
#include <QImage>
#include <QMutex>
#include <QString>

#include <memory>

// What a widget's worker reads and writes. Held by shared_ptr from both the widget and the
// worker, so a window closed during its recognition leaves the worker valid memory; the
// late result is then dropped.
struct RecognitionJob {
    QMutex mutex;                  // held by the worker over the whole recognition
    QString result;                // written by the worker
    std::unique_ptr<QImage> image; // the copy under recognition, replaced only between workers
    QAtomicInt alive{1};           // 0 once the widget is being destroyed
    QMutex emitMutex;              // keeps the widget from going away in the middle of an emit
};
