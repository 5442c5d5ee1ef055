// The manager and its engine built against a model directory that holds nothing.
#include "ocr_engine.h"
#include "ocr_manager.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

// Every test shares the one manager instance, so a language set by one test stays in force for the
// next; the SetLanguage tests set the language they need before checking.
OcrManager* manager()
{
    return OcrManager::instance();
}

// Each list is expected to begin with a "#" entry and end with space entries, so English has 97
// entries, with the digits at 1 to 10 and the capitals starting at 18.
TEST(LoadDictionary, CompiledInResources)
{
    const std::vector<std::string> eng = manager()->loadDictionary("://assets/dict/dict_eng.txt");
    ASSERT_EQ(eng.size(), 97u);
    EXPECT_EQ(eng[0], "#");
    EXPECT_EQ(eng[1], "0");
    EXPECT_EQ(eng[10], "9");
    EXPECT_EQ(eng[18], "A");
    EXPECT_EQ(eng[95], " ");
    EXPECT_EQ(eng[96], " ");

    const std::vector<std::string> sim = manager()->loadDictionary("://assets/dict/dict_chi_sim.txt");
    ASSERT_EQ(sim.size(), 6625u);
    EXPECT_EQ(sim[0], "#");
    EXPECT_EQ(sim[1], "'");
    EXPECT_EQ(sim[6623], "懮");
    EXPECT_EQ(sim[6624], " ");
}

TEST(LoadDictionary, TraditionalListHasOneSymbolPerLineAndTwoSpaces)
{
    const std::vector<std::string> tra = manager()->loadDictionary("://assets/dict/dict_chi_tra.txt");
    ASSERT_GT(tra.size(), 1000u);
    EXPECT_EQ(tra[0], "#");
    EXPECT_EQ(tra[tra.size() - 2], " ");
    EXPECT_EQ(tra.back(), " ");
    // Entries between the leading "#" and the two trailing spaces must each be one Unicode code
    // point, counted through UCS-4 so that symbols outside the basic plane still count as one.
    for (size_t i = 1; i + 2 < tra.size(); ++i)
        EXPECT_EQ(QString::fromStdString(tra[i]).toUcs4().size(), 1) << "entry " << i;

    // Traditional forms, not their Simplified twins: a list swapped for the other script
    // would still have the right shape.
    const auto has = [&tra](const char* symbol) { return std::find(tra.begin(), tra.end(), symbol) != tra.end(); };
    const std::pair<const char*, const char*> forms[] = {{"體", "体"}, {"軟", "软"}, {"討", "讨"}, {"論", "论"}};
    for (const auto& [traditional, simplified] : forms) {
        EXPECT_TRUE(has(traditional)) << traditional;
        EXPECT_FALSE(has(simplified)) << simplified;
    }
}

TEST(LoadDictionary, FilesAndMissingPaths)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        std::string content;
        std::vector<std::string> entries;
    };
    // Even empty content or a missing file is expected to give the "#" and " " framing, and in the
    // first case "c" is dropped because it follows the empty line.
    const Case cases[] = {
        {"a\nb\n\nc\n", {"#", "a", "b", " "}},  // an empty line ends the list
        {"𣇉\n 甲\n", {"#", "𣇉", " 甲", " "}},     // 4-byte symbols; spaces belong to the symbol
        {"", {"#", " "}},
    };
    const QString path = dir.filePath("dict.txt");
    for (const Case& c : cases) {
        std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(manager()->loadDictionary(path), c.entries);
    }
    EXPECT_EQ(manager()->loadDictionary(dir.filePath("missing.txt")),
              (std::vector<std::string>{"#", " "}));
}

TEST(DefaultLanguageIndex, FollowsTheLocale)
{
    // The default locale is process-wide, so the previous one is restored at the end for later
    // tests.
    const QLocale previous;
    const std::pair<const char*, int> cases[] = {
        {"zh_CN", LangChiSim}, {"zh_TW", LangChiTra}, {"zh_HK", LangChiTra},
        {"zh_SG", LangChiTra}, {"en_US", LangEng},    {"de_DE", LangEng},
        {"C", LangEng},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.first)));
        EXPECT_EQ(manager()->defaultLanguageIndex(), c.second) << c.first;
    }
    QLocale::setDefault(previous);
}

TEST(SetLanguage, BuildsTheEngineOfTheLanguage)
{
    struct Case {
        int language;
        int blob;
        size_t entries;
    };
    // The fields are language index, expected recognition output blob and dictionary size; 7 and
    // -1 are out of range and expect the English engine, and a size of 0 skips the dictionary
    // check for language 1.
    const Case cases[] = {{2, 146, 97}, {7, 146, 97}, {-1, 146, 97}, {0, 78, 6625}, {1, 146, 0}};
    for (const Case& c : cases) {
        manager()->setLanguage(c.language);
        const std::shared_ptr<const OcrEngine> engine = manager()->currentEngine();
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->recOutputBlob(), c.blob) << c.language;
        if (c.entries) {
            EXPECT_EQ(engine->dictionary().size(), c.entries) << c.language;
        }
    }
}

TEST(SetLanguage, AlwaysRebuildsAndLoadsAllFourFiles)
{
    manager()->setLanguage(LangEng);
    // The weak pointer watches the first engine without keeping it alive, so its expiry shows that
    // setting the same language again built a new engine.
    std::weak_ptr<const OcrEngine> old = manager()->currentEngine();
    testing::internal::CaptureStderr();
    manager()->setLanguage(LangEng);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(old.expired());
    // With an empty model directory, each of the four files is expected to report an fopen failure
    // on stderr, which shows every file is opened again on each switch.
    for (const char* file : {"det.param.bin", "det.bin", "rec_eng.param.bin", "rec_eng.bin"})
        EXPECT_NE(log.find(std::string("fopen ") + TEST_MODEL_DIR + file + " failed"),
                  std::string::npos)
            << file;
}

TEST(SetLanguage, AnEngineInUseOutlivesTheSwitch)
{
    manager()->setLanguage(LangChiSim);
    // A shared pointer held across the switch keeps the Simplified engine (blob 78) usable while
    // the manager already hands out the English one (blob 146); dropping the last holder frees it.
    std::shared_ptr<const OcrEngine> held = manager()->currentEngine();
    std::weak_ptr<const OcrEngine> watch = held;
    manager()->setLanguage(LangEng);
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(held->recOutputBlob(), 78);
    EXPECT_EQ(manager()->currentEngine()->recOutputBlob(), 146);
    held.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(Recognize, WithoutModelsEveryImageGivesANullText)
{
    EXPECT_FALSE(manager()->isRunning.load());
    QImage rgb(200, 80, QImage::Format_RGB32);
    rgb.fill(Qt::white);
    // Grey, indexed and alpha formats and 1 x 2000 and 2000 x 1 strips each must fail with a null
    // text and leave the running flag cleared.
    const QImage images[] = {
        rgb,
        rgb.convertToFormat(QImage::Format_Grayscale8),
        rgb.convertToFormat(QImage::Format_Indexed8),
        rgb.convertToFormat(QImage::Format_ARGB32),
        QImage(1, 2000, QImage::Format_RGB32),
        QImage(2000, 1, QImage::Format_RGB888),
    };
    for (const QImage& image : images) {
        const QString text = manager()->recognize(image);
        EXPECT_TRUE(text.isNull());
        EXPECT_FALSE(manager()->isRunning.load());
    }
}

} // namespace
