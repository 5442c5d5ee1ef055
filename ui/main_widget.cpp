/*
 * Builds MainWidget's widget tree by hand and wires its signals. The image view sits in a left
 * frame; on the right, a stacked widget switches between a loading page, the result text and a "no
 * text" label, and the two sides share a splitter. The tip, copy and save buttons and the language
 * box sit beneath. The order of construction matters: setupUi creates every widget before setIcons
 * colours them, initScaleLabel needs m_imageView, and initConnections connects the buttons and the
 * worker's sigResult. The destructor only clears the job's alive flag, so a worker that finishes
 * later emits nothing.
 */
#include "main_widget.h"

#include "image_view.h"
#include "language_switch.h"
#include "panel_widgets.h"
#include "recognition_job.h"
#include "result_text_view.h"

#include <ocr_manager.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QSpacerItem>
#include <QSplitter>
#include <QStackedWidget>
#include <QThread>
#include <QToolButton>

MainWidget::MainWidget(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
    , m_job(std::make_shared<RecognitionJob>())
{
    setupUi(this);
    setIcons(ThemeLight);
    initScaleLabel();
    initConnections();
}

MainWidget::~MainWidget()
{
    {
        // Waits at most for an emit in progress, never for the recognition itself.
        QMutexLocker lock(&m_job->emitMutex);
        // Once the flag is 0, recognizeJob skips its emit; the release store pairs with the
        // worker's acquire load.
        m_job->alive.storeRelease(0);
    }
}

void MainWidget::setupUi(QWidget* form)
{
    gridLayout = new QGridLayout(form);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 6);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    plainTextEdit = new ResultTextView(form);
    plainTextEdit->setObjectName("plainTextEdit");
    plainTextEdit->setLineWidth(0);

    m_frame = new QFrame(form);
    m_frame->setObjectName("m_frame");
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setFrameShadow(QFrame::Raised);
    m_frame->setLineWidth(0);
    m_frameLayout = new QHBoxLayout(m_frame);
    m_frameLayout->setObjectName("horizontalLayout");
    m_frameLayout->setSpacing(6);
    m_frameLayout->setContentsMargins(10, 10, 10, 10);

    m_rightPanel = new Frame(form);
    m_rightPanel->setFrameShape(QFrame::StyledPanel);
    m_rightPanel->setFrameShadow(QFrame::Raised);
    m_rightPanel->setLineWidth(0);
    horizontalLayoutStack = new QHBoxLayout(m_rightPanel);
    horizontalLayoutStack->setObjectName("horizontalLayoutStack");
    horizontalLayoutStack->setSpacing(0);
    horizontalLayoutStack->setContentsMargins(20, 0, 5, 0);

    m_imageView = new ImageView(m_frame);
    m_imageView->setLineWidth(0);
    m_frameLayout->addWidget(m_imageView);
    m_stackedWidget = new QStackedWidget(m_rightPanel);
    m_stackedWidget->setFocusPolicy(Qt::NoFocus);
    horizontalLayoutStack->addWidget(m_stackedWidget);
    m_rightPanel->setMinimumWidth(220);
    m_rightPanel->setMaximumWidth(440);
    // The stack is kept 25 pixels narrower than the panel, which matches the 20- and 5-pixel side
    // margins of horizontalLayoutStack.
    connect(m_rightPanel, &Frame::sigFrameResize, this, [this] {
        m_stackedWidget->resize(m_rightPanel->width() - 25, m_rightPanel->height());
    });

    // The loading page is added first, so it is the page shown until a result switches pages by
    // pointer.
    m_loadingWidget = new loadingWidget(m_stackedWidget);
    m_loadingWidget->setAlignment(Qt::AlignCenter);
    m_stackedWidget->addWidget(m_loadingWidget);
    m_stackedWidget->addWidget(plainTextEdit);
    m_noTextLabel = new QLabel(m_stackedWidget);
    m_noTextLabel->setAlignment(Qt::AlignCenter);
    m_noTextLabel->setText(tr("No text recognized"));
    m_stackedWidget->addWidget(m_noTextLabel);
    // A direct connection places the indicator inside the emit of the size change itself.
    connect(m_loadingWidget, &loadingWidget::sigChangeSize, m_loadingWidget,
            [this] { placeLoadingIndicator(); }, Qt::DirectConnection);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(0);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(m_frame);
    splitter->addWidget(m_rightPanel);
    // The right panel starts at 220 pixels and is limited to between 220 and 440 by its own
    // minimum and maximum widths; neither side can collapse.
    splitter->setSizes({620, 220});
    horizontalLayout->addWidget(splitter, 1);
    gridLayout->addLayout(horizontalLayout, 0, 0, 1, 1);
    gridLayout->setColumnStretch(0, 1);

    m_bottomLayout = new QHBoxLayout();
    m_bottomLayout->setSpacing(30);
    m_bottomLayout->setContentsMargins(20, 3, 59, 3);
    m_tipLayout = new QHBoxLayout();
    m_tipLayout->setSpacing(4);
    tipIconLabel = new QLabel(form);
    tipIconLabel->setObjectName("tipIconLabel");
    m_tipLayout->addWidget(tipIconLabel);
    tiplabel = new QLabel(form);
    tiplabel->setObjectName("tiplabel");
    m_tipLayout->addWidget(tiplabel);
    m_bottomLayout->addLayout(m_tipLayout);
    m_bottomLayout->addItem(new QSpacerItem(159, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_copyButton = new QToolButton(form);
    m_copyButton->setObjectName("Copy text");
    m_copyButton->setMaximumSize(36, 36);
    m_copyButton->setToolTip(tr("Copy text"));
    m_bottomLayout->addWidget(m_copyButton);
    m_saveButton = new QToolButton(form);
    m_saveButton->setObjectName("Save as TXT");
    m_saveButton->setMaximumSize(36, 36);
    m_saveButton->setToolTip(tr("Save as TXT"));
    m_bottomLayout->addWidget(m_saveButton);

    m_languageBox = new QComboBox(form);
    // These texts must match exactly the ones languageOfBoxText recognises; any other text maps to
    // -1 and switches no language.
    m_languageBox->addItem("English");
    m_languageBox->addItem("简体中文");
    m_languageBox->addItem("繁体中文");
    // The recogniser's language, which a switch in another window may have changed.
    showLanguageInBox(m_languageBox, OcrManager::instance()->currentLanguage());
    // Connected only now, so filling and preselecting the box switches nothing.
    connect(m_languageBox, &QComboBox::currentTextChanged, this, &MainWidget::onCurrentTextChanged);
    // Every window's box follows a switch made in any window. Because showLanguageInBox blocks
    // signals, this echo never calls onCurrentTextChanged again.
    connect(LanguageSwitch::instance(), &LanguageSwitch::switched, this,
            [this](int language) { showLanguageInBox(m_languageBox, language); });
    m_bottomLayout->addWidget(m_languageBox);
    gridLayout->addLayout(m_bottomLayout, 2, 0, 1, 1);

    retranslateUi(form);

    m_overlay = new QWidget(form);
    m_overlay->setFocusPolicy(Qt::NoFocus);
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    // This size is taken before the window has its final size; placeLoadingIndicator resizes the
    // overlay on every paint.
    m_overlay->setFixedSize(form->width(), form->height() - 23);
    m_overlay->move(0, 0);
}

void MainWidget::retranslateUi(QWidget* /*form*/)
{
    tiplabel->setText(QCoreApplication::translate(
        "Widget", "Tips: The clearer the image is, the more accurate the text is"));
}

void MainWidget::initScaleLabel()
{
    // Never shown; kept out of the widget tree and deleted with the widget.
    auto* label = new QLabel();
    auto* layout = new QHBoxLayout();
    layout->addWidget(label);
    label->setAlignment(Qt::AlignCenter);
    label->setText("100%");
    // The label follows only zoomBy's percentage, truncated to a whole number, so 109.5 shows as
    // 109%.
    connect(m_imageView, &ImageView::scaled, this, [label](double perc) {
        label->setText(QString("%1%").arg(static_cast<int>(perc)));
    });
    connect(this, &QObject::destroyed, [label, layout] {
        delete layout;
        delete label;
    });
}

void MainWidget::initConnections()
{
    initShortcuts();
    connect(m_saveButton, &QToolButton::clicked, this, &MainWidget::slotExport);
    connect(m_copyButton, &QToolButton::clicked, this, &MainWidget::slotCopy);
    // sigResult is emitted from the worker thread, so Qt queues it and onResult runs in this
    // widget's thread.
    connect(this, &MainWidget::sigResult, this, &MainWidget::onResult);
}

void MainWidget::initShortcuts()
{
    // A WindowShortcut fires anywhere in this window. Each press goes through zoomBy, so the clamp
    // and the scaled signal apply. 1.1 and 0.9 are not inverses: zooming in and then out leaves
    // 0.99.
    m_zoomInShortcut = new QShortcut(QKeySequence("Ctrl+=", QKeySequence::NativeText), this,
                                     nullptr, nullptr, Qt::WindowShortcut);
    m_zoomOutShortcut = new QShortcut(QKeySequence("Ctrl+-", QKeySequence::NativeText), this,
                                      nullptr, nullptr, Qt::WindowShortcut);
    connect(m_zoomInShortcut, &QShortcut::activated, this, [this] { m_imageView->zoomBy(1.1); });
    connect(m_zoomOutShortcut, &QShortcut::activated, this, [this] { m_imageView->zoomBy(0.9); });
}
