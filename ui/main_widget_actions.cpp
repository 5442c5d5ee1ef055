// Copy, save and language switch of MainWidget.
#include "main_widget.h"

#include "language_switch.h"
#include "result_text_view.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

// Empty by default, in which case slotExport uses QFileDialog.
MainWidget::SaveFileNameProvider MainWidget::saveFileNameProvider;

void MainWidget::slotCopy()
{
    // An existing selection is copied as it is; only when nothing is selected is the whole text
    // copied.
    if (!plainTextEdit->textCursor().selectedText().isEmpty()) {
        plainTextEdit->copy();
        return;
    }
    // Copies everything without disturbing the view's own cursor and selection.
    auto* helper = new QPlainTextEdit(this);
    helper->hide();
    helper->setDocument(plainTextEdit->document());
    helper->selectAll();
    helper->copy();
    helper->deleteLater();
}

namespace {
QString defaultSaveFolder()
{
    // Uses the downloads folder if there is one, otherwise home plus "/Downloads", otherwise an
    // empty string, which makes the proposed path "/name".
    const QStringList downloads = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty())
        return downloads.first();
    const QStringList homes = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    if (!homes.isEmpty())
        return homes.first() + "/Downloads";
    return QString();
}
} // namespace

void MainWidget::slotExport()
{
    const QString folder = defaultSaveFolder();
    // completeBaseName drops only the last suffix, so "scan.v2.png" proposes "scan.v2"; with no
    // path the name is "Results".
    const QString name = m_path.isEmpty() ? QString("Results") : QFileInfo(m_path).completeBaseName();
    const QString proposed = folder + "/" + name;
    const QString fileName = saveFileNameProvider
        ? saveFileNameProvider(this, "save as", proposed, "*.txt")
        : QFileDialog::getSaveFileName(this, "save as", proposed, "*.txt");
    qDebug() << fileName;
    QFile file(fileName);
    // A cancelled dialog returns an empty name, the open fails, and nothing is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream << plainTextEdit->document()->toPlainText();
}

void MainWidget::onCurrentTextChanged(QString text)
{
    // An unknown text (-1) changes no language but still starts recognition again, which first
    // tries to re-read m_path from disk.
    const int language = languageOfBoxText(text);
    if (language >= 0)
        LanguageSwitch::instance()->switchTo(language);
    // An image that came without a loadable file is recognised again from the window itself.
    if (!openImagePath(m_path) && !m_shownImage.isNull())
        openImage(m_shownImage, m_path);
}
