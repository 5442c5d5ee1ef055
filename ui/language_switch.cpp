/*
 * Maps language values to the language box's texts and back. A switch goes through one object per
 * process, which sets the recogniser's language before emitting switched to every window.
 */
#include "language_switch.h"

#include <ocr_manager.h>

#include <QComboBox>
#include <QSignalBlocker>

QString languageBoxText(int language)
{
    if (language == LangChiSim)
        return QStringLiteral("简体中文");
    if (language == LangChiTra)
        return QStringLiteral("繁体中文");
    // The engine reads any other value as English.
    return QStringLiteral("English");
}

int languageOfBoxText(const QString& text)
{
    if (text == QLatin1String("English"))
        return LangEng;
    if (text == QStringLiteral("简体中文"))
        return LangChiSim;
    if (text == QStringLiteral("繁体中文"))
        return LangChiTra;
    return -1;
}

void showLanguageInBox(QComboBox* box, int language)
{
    // With signals blocked, setting the text does not reach onCurrentTextChanged, so no new switch
    // or recognition starts.
    const QSignalBlocker blocker(box);
    box->setCurrentText(languageBoxText(language));
}

LanguageSwitch* LanguageSwitch::instance()
{
    // A function-local static, created on the first call and shared by all windows.
    static LanguageSwitch languageSwitch;
    return &languageSwitch;
}

void LanguageSwitch::switchTo(int language)
{
    OcrManager::instance()->setLanguage(language);
    emit switched(language);
}
