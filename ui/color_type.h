#pragma once

// Theme selector of MainWidget::setIcons; any value other than ThemeDark reads as light.
enum ColorType : int {
    ThemeDark = 0,
    ThemeLight = 1,
};
