// Colours and icons of MainWidget.
#include "main_widget.h"

#include "image_view.h"
#include "panel_widgets.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QStackedWidget>
#include <QToolButton>

// The icons sit in a static library; this keeps the linker from dropping them.
static void initIconResources()
{
    // The static initialiser runs once, on the first setIcons call, so the resources are
    // registered only once however often the theme is set.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace {
struct ThemeColors {
    // kLight and kDark fill these fields by position in their brace lists, so a new field must be
    // added at the same place in both. The colours are RGBA, with alpha from 0 to 255.
    QColor widget, panels, imageBusyForeground, imageBusyBackground, frameBusy,
        imageIdleBackground, frameIdle, tipText, noText, recognizing;
    const char* tipIcon;
    const char* copyIcon;
    const char* saveIcon;
    const char* appIcon;
};

const ThemeColors kLight{
    {255, 255, 255, 179}, {255, 255, 255, 255}, {0, 0, 0, 77},     {248, 248, 248, 255},
    {172, 172, 172, 255}, {248, 248, 248, 255}, {248, 248, 248, 255}, {138, 161, 180, 255},
    {85, 85, 85, 102},    {65, 77, 104, 255},
    ":/assets/tip_light.svg", ":/assets/copy_light.svg", ":/assets/download_light.svg",
    ":/assets/appicon_light.svg"};

const ThemeColors kDark{
    {32, 32, 32, 179},    {40, 40, 40, 255},    {0, 0, 0, 127},     {34, 34, 34, 255},
    {0, 0, 0, 125},       {35, 35, 35, 255},    {35, 35, 35, 255},  {109, 124, 136, 255},
    {192, 198, 212, 102}, {192, 198, 212, 255},
    ":/assets/tip_dark.svg", ":/assets/copy_dark.svg", ":/assets/download_dark.svg",
    ":/assets/appicon_dark.svg"};

void setBackground(QWidget* widget, const QColor& color)
{
    // A fresh palette replaces the widget's whole palette. autoFillBackground is needed for the
    // Window colour to be painted at all.
    QPalette palette;
    palette.setColor(QPalette::All, QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // This also replaces the whole palette, so a widget given both a background and a text colour
    // keeps only the later one.
    QPalette palette;
    palette.setColor(QPalette::All, QPalette::WindowText, color);
    widget->setPalette(palette);
}
} // namespace

void MainWidget::setIcons(ColorType themeType)
{
    initIconResources();
    // Any value other than ThemeDark gets the light colours.
    const ThemeColors& c = themeType == ThemeDark ? kDark : kLight;

    setBackground(this, c.widget);
    {
        QPalette palette;
        palette.setColor(QPalette::All, QPalette::Window, c.panels);
        // m_stackedWidget and m_rightPanel are used unchecked, so setIcons must run only after
        // setupUi has created them.
        m_stackedWidget->setPalette(palette);
        m_stackedWidget->setAutoFillBackground(true);
        m_rightPanel->setPalette(palette);
        m_rightPanel->setAutoFillBackground(true);
    }
    if (tipIconLabel) {
        tipIconLabel->setPixmap(QPixmap(c.tipIcon));
        tipIconLabel->setFixedSize(14, 14);
    }
    if (m_copyButton) {
        m_copyButton->setIcon(QIcon(c.copyIcon));
        m_copyButton->setIconSize(QSize(36, 36));
    }
    if (m_saveButton) {
        m_saveButton->setIcon(QIcon(c.saveIcon));
        m_saveButton->setIconSize(QSize(36, 36));
    }
    QApplication::setWindowIcon(QIcon(c.appIcon));
    if (m_imageView) {
        // openImage calls setIcons after startLoading, so the busy colours apply while recognition
        // runs. The idle branch leaves the foreground brush untouched.
        if (m_recognizing) {
            m_imageView->setForegroundBrush(QBrush(c.imageBusyForeground));
            m_imageView->setBackgroundBrush(QBrush(c.imageBusyBackground));
            setBackground(m_frame, c.frameBusy);
        } else {
            m_imageView->setBackgroundBrush(QBrush(c.imageIdleBackground));
            setBackground(m_frame, c.frameIdle);
        }
    }
    if (tiplabel)
        setTextColor(tiplabel, c.tipText);
    if (m_noTextLabel)
        setTextColor(m_noTextLabel, c.noText);
    if (m_recognizingLabel)
        setTextColor(m_recognizingLabel, c.recognizing);
}
