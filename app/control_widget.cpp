/*
 * The start window passes each chosen path to the application object's openFile. The chooser is a
 * replaceable function that defaults to a modal file dialog, and a button click is the only thing
 * that calls it.
 */
#include "control_widget.h"

#include "ocr_application.h"

#include <QFileDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString askWithFileDialog()
{
    return QFileDialog::getOpenFileName(nullptr, QString(), QString(), QString(), nullptr, {});
}
} // namespace

ControlWidget::ControlWidget(QWidget* parent)
    : QWidget(parent)
    , m_chooseFile(askWithFileDialog)
{
    auto* layout = new QVBoxLayout(this);
    setLayout(layout);
    m_button = new QPushButton(tr("open Image"));
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &ControlWidget::openChosenFile);
}

ControlWidget::~ControlWidget() = default;

void ControlWidget::setFileChooser(FileChooser chooser)
{
    // An empty chooser falls back to the dialog, so m_chooseFile always holds a callable when the
    // button fires.
    m_chooseFile = chooser ? std::move(chooser) : FileChooser(askWithFileDialog);
}

void ControlWidget::openChosenFile()
{
    // A cancelled dialog still goes through openFile, which refuses the empty path.
    OcrApplication::instance()->openFile(m_chooseFile());
}
