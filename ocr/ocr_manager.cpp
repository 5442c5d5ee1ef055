#include "ocr_manager.h"

#include "ocr_engine.h"

#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <opencv2/core.hpp>

#ifndef TAVREL_MODEL_DIR
#define TAVREL_MODEL_DIR "/usr/share/tavrel-ocr/model/"
#endif

static bool initDictionaryResources()
{
    // The resources live in a static library; referencing them keeps them linked.
    Q_INIT_RESOURCE(dict);
    return true;
}

namespace {

struct LanguageModelSet {
    const char* recParamFile;
    const char* recWeightFile;
    const char* dictionaryResource;
    int recOutputBlob;
};

const LanguageModelSet& modelSetFor(int language)
{
    static const LanguageModelSet chiSim{"rec_chi_sim.param.bin", "rec_chi_sim.bin",
                                         "://assets/dict/dict_chi_sim.txt", 78};
    static const LanguageModelSet chiTra{"rec_chi_tra.param.bin", "rec_chi_tra.bin",
                                         "://assets/dict/dict_chi_tra.txt", 146};
    static const LanguageModelSet eng{"rec_eng.param.bin", "rec_eng.bin",
                                      "://assets/dict/dict_eng.txt", 146};
    if (language == LangChiSim)
        return chiSim;
    if (language == LangChiTra)
        return chiTra;
    return eng;
}

} // namespace

OcrManager* OcrManager::instance()
{
    static OcrManager manager;
    return &manager;
}

OcrManager::OcrManager()
    : m_language(defaultLanguageIndex())
    , isRunning(false)
{
    // OpenCV runs its loops on the calling thread: the engine's OpenCV steps are small next to the
    // networks, and starting its thread pool (one thread for every core of the machine by default)
    // costs more than the resize of a page it first runs.
    cv::setNumThreads(0);
    m_engine = buildEngine(m_language.load());
}

OcrManager::~OcrManager() = default;

std::shared_ptr<OcrEngine> OcrManager::buildEngine(int language)
{
    const LanguageModelSet& set = modelSetFor(language);
    const QString modelDir = QStringLiteral(TAVREL_MODEL_DIR);
    const QString paramPath = modelDir + QString::fromLatin1(set.recParamFile);
    const QString weightPath = modelDir + QString::fromLatin1(set.recWeightFile);
    const std::vector<std::string> dictionary =
        loadDictionary(QString::fromLatin1(set.dictionaryResource));
    return std::make_shared<OcrEngine>(paramPath.toUtf8().constData(),
                                       weightPath.toUtf8().constData(), dictionary,
                                       set.recOutputBlob);
}

void OcrManager::setLanguage(int language)
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    // Drop our reference first: without a running recognition the old engine is freed
    // before the new one loads. Recognitions that start meanwhile wait for the new one.
    m_engine.reset();
    m_engine = buildEngine(language);
    m_language.store(language);
}

std::shared_ptr<const OcrEngine> OcrManager::currentEngine() const
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_engine;
}

int OcrManager::defaultLanguageIndex()
{
    const QLocale locale;
    if (locale.language() == QLocale::Chinese)
        return locale.country() == QLocale::China ? LangChiSim : LangChiTra;
    return LangEng;
}

std::vector<std::string> OcrManager::loadDictionary(const QString& path)
{
    static const bool resourcesReady = initDictionaryResources();
    (void)resourcesReady;
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QTextStream stream(&file);
    std::vector<std::string> dictionary;
    dictionary.emplace_back("#");
    for (;;) {
        const QString line = stream.readLine();
        if (line.isEmpty())
            break;
        const QByteArray bytes = line.toUtf8();
        dictionary.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    dictionary.emplace_back(" ");
    return dictionary;
}

QString OcrManager::recognize(const QImage& image)
{
    isRunning.exchange(true);
    QString text;
    try {
        const std::shared_ptr<const OcrEngine> engine = currentEngine();
        // The same bytes as RGB888 then rgbSwapped, in one conversion instead of two page copies.
        const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
        // A view, not a copy: bgr outlives the run, and the engine only reads the pixels.
        const cv::Mat pixels(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()),
                             static_cast<size_t>(bgr.bytesPerLine()));
        if (engine) {
            for (const std::string& line : engine->run(pixels)) {
                text.append(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
                text.append(QLatin1Char('\n'));
            }
        }
    } catch (...) {
        // An error from OpenCV, the runtime or the allocator ends this recognition only.
        text = QString();
    }
    isRunning.exchange(false);
    return text;
}
