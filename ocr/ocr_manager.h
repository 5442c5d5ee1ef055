#pragma once

#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OcrEngine;

// Language index shared by the windows and the engine; any other value reads as English.
enum OcrLanguage {
    LangChiSim = 0,
    LangChiTra = 1,
    LangEng = 2,
};

// The process-wide recogniser.
class OcrManager {
public:
    static OcrManager* instance();
    ~OcrManager();

    OcrManager(const OcrManager&) = delete;
    OcrManager& operator=(const OcrManager&) = delete;

    // Blocks the calling thread; returns each line followed by "\n", or an empty text.
    QString recognize(const QImage& image);
    // Builds a new engine for the language in the calling thread.
    void setLanguage(int language);
    // The language last set, at first the locale's: what every window's box shows.
    int currentLanguage() const { return m_language.load(); }
    int defaultLanguageIndex();
    std::vector<std::string> loadDictionary(const QString& path);

    // The engine in use now, for inspection; null only while none could be built.
    std::shared_ptr<const OcrEngine> currentEngine() const;

private:
    OcrManager();
    std::shared_ptr<OcrEngine> buildEngine(int language);

    // Shared so that a language switch never frees an engine a recognition still reads:
    // the old engine lives until the last recognition holding it ends.
    std::shared_ptr<OcrEngine> m_engine;
    mutable std::mutex m_engineMutex;
    std::atomic<int> m_language;

public:
    std::atomic<bool> isRunning;
};
