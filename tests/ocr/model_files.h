#pragma once

#include <QFile>
#include <QString>

// The engine and e2e groups read the converted networks; without them they skip.
inline bool modelFilesPresent(const char* dir)
{
    for (const char* name : {"det.param.bin", "det.bin", "rec_chi_sim.param.bin", "rec_chi_sim.bin",
                             "rec_chi_tra.param.bin", "rec_chi_tra.bin", "rec_eng.param.bin",
                             "rec_eng.bin"})
        if (!QFile::exists(QString::fromUtf8(dir) + QString::fromLatin1(name)))
            return false;
    return true;
}
