#pragma once

#include <QObject>
#include <QString>

class QComboBox;

// The language box's texts: the box's indices are not language values, so the mapping
// always goes through these.
QString languageBoxText(int language);
// -1 for a text that names no language.
int languageOfBoxText(const QString& text);
// Shows the language in the box without a change signal, so showing it starts nothing.
void showLanguageInBox(QComboBox* box, int language);

// The language belongs to the process: a switch in one window is shown in every box.
class LanguageSwitch : public QObject {
    Q_OBJECT

public:
    static LanguageSwitch* instance();
    // Replaces the recogniser's engine, then tells every window.
    void switchTo(int language);

signals:
    void switched(int language);

private:
    LanguageSwitch() = default;
};
