#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

// The start window: one "open Image" button that passes the chosen file to the application
// object. It stays open, so several files can be opened from it.
class ControlWidget : public QWidget {
    Q_OBJECT

public:
    // Asks the user for a file; an empty path when cancelled.
    using FileChooser = std::function<QString()>;

    explicit ControlWidget(QWidget* parent = nullptr);
    ~ControlWidget() override;

    // Replaces the file dialog, so the button can be driven without a modal dialog.
    void setFileChooser(FileChooser chooser);

private:
    void openChosenFile();

    QPushButton* m_button = nullptr;
    FileChooser m_chooseFile;
};
