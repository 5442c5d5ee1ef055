/*
 * Gives tests a handle onto the private widgets, layouts and slots of a MainWidget, reading its
 * members directly, so MainWidget must grant this class access for it to compile. It holds a plain
 * pointer and owns nothing; the widget must outlive every call. The getters return the live
 * objects, and the action methods call the widget's own private slots and setters so tests can
 * drive them without the user interface.
 */
#pragma once

#include <image_view.h>
#include <main_widget.h>
#include <panel_widgets.h>
#include <result_text_view.h>

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>

// Reaches the private parts of a MainWidget that the tests check.
class MainWidgetTestAccess {
public:
    // The pointer is stored as given and never checked, so it must not be null.
    explicit MainWidgetTestAccess(MainWidget* w)
        : w(w)
    {
    }

    ImageView* imageView() const { return w->m_imageView; }
    ResultTextView* textView() const { return w->plainTextEdit; }
    QStackedWidget* stack() const { return w->m_stackedWidget; }
    QLabel* noTextLabel() const { return w->m_noTextLabel; }
    QLabel* tipLabel() const { return w->tiplabel; }
    QLabel* tipIconLabel() const { return w->tipIconLabel; }
    QLabel* recognizingLabel() const { return w->m_recognizingLabel; }
    QWidget* loadingHolder() const { return w->m_loadingHolder; }
    QWidget* overlay() const { return w->m_overlay; }
    QFrame* leftFrame() const { return w->m_frame; }
    Frame* rightPanel() const { return w->m_rightPanel; }
    QToolButton* copyButton() const { return w->m_copyButton; }
    QToolButton* saveButton() const { return w->m_saveButton; }
    QComboBox* languageBox() const { return w->m_languageBox; }
    QHBoxLayout* stackLayout() const { return w->horizontalLayoutStack; }
    QGridLayout* grid() const { return w->gridLayout; }
    QHBoxLayout* bottomLayout() const { return w->m_bottomLayout; }
    QHBoxLayout* frameLayout() const { return w->m_frameLayout; }
    QThread* worker() const { return w->m_thread; }

    void setIcons(ColorType theme) { w->setIcons(theme); }
    void startLoading() { w->startLoading(); }
    void stopLoading() { w->stopLoading(); }
    void placeLoadingIndicator() { w->placeLoadingIndicator(); }
    void fitAfterOpening() { w->fitAfterOpening(); }
    void copy() { w->slotCopy(); }
    void save() { w->slotExport(); }
    // Writes the path field alone, loading nothing; the save test uses it to choose the proposed
    // file name.
    void setPath(const QString& path) { w->m_path = path; }

private:
    MainWidget* w;
};
