/*
 * Drives the main window and its central widget through a real Qt application: the widget tree and
 * layout numbers, the splitter bounds, placement of the loading indicator, theme colours and
 * icons, fitting after opening, the shared recognition language, refusal of files that must not be
 * decoded, showing results, copying and saving. ShownWindow gives a shown window with a
 * MainWidgetTestAccess onto its private parts, while DebugCapture and WarningCapture swap the Qt
 * message handler to read what the widget logs. Recognition runs the real engine, so tests that
 * start it wait with idleWithin, and the language lives in the OcrManager singleton, so tests that
 * depend on it set it first.
 */
#include "debug_capture.h"
#include "fifo_watch.h"
#include "hostile_images.h"
#include "main_widget_access.h"
#include "qt_app_environment.h"

#include <main_window.h>
#include <ocr_manager.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/resource.h>

namespace {

QColor windowColor(const QWidget* w) { return w->palette().color(QPalette::Window); }
QColor textColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// A blank picture: only its size matters here, and recognising it still runs the real engine.
QImage filledImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Recognising a blank image takes the real engine a moment.
bool idleWithin(MainWidget* widget)
{
    // Idle means both no recognition in progress and no worker thread left; the wait gives up
    // after 120000 ms, that is two minutes, and returns false.
    return QTest::qWaitFor([widget] { return !widget->isRecognizing() && !widget->hasWorker(); }, 120000);
}

long peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB; being a peak it never
    // falls, so only its growth can be compared.
    return usage.ru_maxrss / 1024;
}

// The warnings written while it lives, kept from the console.
struct WarningCapture {
    WarningCapture()
    {
        // The message handler is a captureless lambda converted to a plain function pointer, so it
        // reaches this instance only through the static pointer, which means one capture at a
        // time.
        captured = &lines;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg)
                captured->append(message);
        });
    }
    ~WarningCapture()
    {
        qInstallMessageHandler(previous);
        // Cleared after the old handler is back, so no message arrives while it is null.
        captured = nullptr;
    }
    QStringList lines;
    QtMessageHandler previous;
    static inline QStringList* captured = nullptr;
};

struct ShownWindow {
    // Members are built in declaration order, so widget is already set when access is built from
    // it.
    ShownWindow()
        : window(new MainWindow)
        , widget(window->mainWidget())
        , access(widget)
    {
        window->show();
        // Lets show and layout events settle so that sizes read afterwards are the laid-out ones.
        QApplication::processEvents();
    }
    // The window is deleted here, so each test gets a fresh one.
    ~ShownWindow() { delete window; }

    MainWindow* window;
    MainWidget* widget;
    MainWidgetTestAccess access;
};

} // namespace

TEST(MainWidgetTest, WindowAndWidgetTree)
{
    MainWindow window;
    EXPECT_EQ(window.size(), QSize(840, 550));
    EXPECT_EQ(window.minimumSize(), QSize(840, 550));
    EXPECT_TRUE(window.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(window.centralWidget(), window.mainWidget());

    MainWidgetTestAccess a(window.mainWidget());
    EXPECT_EQ(a.grid()->objectName(), "gridLayout");
    EXPECT_EQ(a.grid()->contentsMargins(), QMargins(0, 0, 0, 6));
    EXPECT_EQ(a.grid()->spacing(), 0);
    EXPECT_EQ(a.frameLayout()->objectName(), "horizontalLayout");
    EXPECT_EQ(a.frameLayout()->contentsMargins(), QMargins(10, 10, 10, 10));
    EXPECT_EQ(a.frameLayout()->spacing(), 6);
    // Two layouts share the name horizontalLayout, the frame layout being one of them.
    int named = 0;
    for (QLayout* l : window.mainWidget()->findChildren<QLayout*>())
        named += l->objectName() == "horizontalLayout";
    EXPECT_EQ(named, 2);
    EXPECT_EQ(a.leftFrame()->objectName(), "m_frame");
    EXPECT_EQ(a.stackLayout()->objectName(), "horizontalLayoutStack");
    EXPECT_EQ(a.stackLayout()->contentsMargins(), QMargins(20, 0, 5, 0));
    EXPECT_EQ(a.bottomLayout()->contentsMargins(), QMargins(20, 3, 59, 3));
    EXPECT_EQ(a.bottomLayout()->spacing(), 30);

    // Page 0 is the loading widget, 1 the text view, 2 the no-text label, and a new window starts
    // on the loading page.
    ASSERT_EQ(a.stack()->count(), 3);
    EXPECT_NE(qobject_cast<loadingWidget*>(a.stack()->widget(0)), nullptr);
    EXPECT_EQ(a.stack()->widget(1), a.textView());
    EXPECT_EQ(a.stack()->widget(2), a.noTextLabel());
    EXPECT_EQ(a.stack()->currentIndex(), 0);
    EXPECT_EQ(a.textView()->objectName(), "plainTextEdit");
    EXPECT_EQ(a.noTextLabel()->text(), "No text recognized");
    EXPECT_EQ(a.tipLabel()->objectName(), "tiplabel");
    EXPECT_EQ(a.tipLabel()->text(), "Tips: The clearer the image is, the more accurate the text is");

    // Both buttons are icon-only at 36 x 36, with the object name equal to the tooltip.
    for (QToolButton* b : {a.copyButton(), a.saveButton()}) {
        EXPECT_EQ(b->objectName(), b->toolTip());
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_EQ(b->maximumSize(), QSize(36, 36));
        EXPECT_TRUE(b->isEnabled());
    }
    EXPECT_EQ(a.copyButton()->toolTip(), "Copy text");
    EXPECT_EQ(a.saveButton()->toolTip(), "Save as TXT");
    ASSERT_EQ(a.languageBox()->count(), 3);
    EXPECT_EQ(a.languageBox()->itemText(0), "English");
    EXPECT_EQ(a.languageBox()->itemText(1), "简体中文");
    EXPECT_EQ(a.languageBox()->itemText(2), "繁体中文");
    EXPECT_TRUE(a.overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(window.mainWidget()->isRecognizing());
    EXPECT_FALSE(window.mainWidget()->hasWorker());
}

TEST(MainWidgetTest, SplitterKeepsTheRightPanelBetween220And440)
{
    ShownWindow w;
    auto* splitter = qobject_cast<QSplitter*>(w.access.rightPanel()->parentWidget());
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->handleWidth(), 0);
    EXPECT_FALSE(splitter->childrenCollapsible());
    EXPECT_EQ(w.access.rightPanel()->width(), 220);

    // Extreme requests on both sides, including zero for either side; the splitter must still keep
    // the right panel between 220 and 440 and leave the left frame some width.
    const QList<int> requests[] = {{100, 740}, {830, 10}, {0, 840}, {840, 0}};
    for (const QList<int>& sizes : requests) {
        splitter->setSizes(sizes);
        const int right = w.access.rightPanel()->width();
        EXPECT_GE(right, 220) << sizes[0] << "/" << sizes[1];
        EXPECT_LE(right, 440) << sizes[0] << "/" << sizes[1];
        EXPECT_GT(w.access.leftFrame()->width(), 0);
    }
}

TEST(MainWidgetTest, StackFollowsTheRightPanel)
{
    ShownWindow w;
    w.access.rightPanel()->resize(300, 500);
    // 275 is 300 less the stack layout's side margins of 20 and 5, and its top and bottom margins
    // are 0.
    EXPECT_EQ(w.access.stack()->size(), QSize(275, 500));
}

TEST(MainWidgetTest, LoadingIndicatorPlacement)
{
    ShownWindow w;
    ASSERT_EQ(w.widget->size(), QSize(840, 550));
    ASSERT_EQ(w.access.rightPanel()->width(), 220);
    DebugCapture debug;
    w.access.placeLoadingIndicator();
    // Placement with no loading in progress must log nothing; the capture starts empty.
    EXPECT_TRUE(DebugCapture::lines().isEmpty()) << "idle placement writes nothing";
    EXPECT_EQ(w.access.overlay()->geometry(), QRect(0, 0, 840, 502));

    // Starting to load marks the widget busy and disables copy and save until a result arrives.
    w.access.startLoading();
    EXPECT_TRUE(w.widget->isRecognizing());
    EXPECT_FALSE(w.access.copyButton()->isEnabled());
    EXPECT_FALSE(w.access.saveButton()->isEnabled());
    w.access.placeLoadingIndicator();
    w.access.placeLoadingIndicator();
    ASSERT_GE(DebugCapture::lines().size(), 4);
    EXPECT_EQ(DebugCapture::lines().at(0), "40");
    EXPECT_EQ(DebugCapture::lines().at(2), "24");
    // 718 is 840 - 220 / 2 - 12: the 24 pixel holder is centred on the middle of the right panel,
    // and the label sits just under it at 225 + 24 = 249.
    EXPECT_EQ(w.access.loadingHolder()->geometry(), QRect(718, 225, 24, 24));
    QLabel* label = w.access.recognizingLabel();
    EXPECT_EQ(label->text(), "Recognizing");
    EXPECT_EQ(label->y(), 249);
    const int textWidth = QFontMetrics(label->font()).boundingRect("Recognizing").width();
    // 730 is 840 - 110, the panel's middle, so the label text is centred there and then moved 4
    // pixels left.
    EXPECT_EQ(label->x(), 730 - textWidth / 2 - 4);

    // An odd panel width: P / 2 truncates.
    w.access.rightPanel()->setFixedWidth(221);
    QApplication::processEvents();
    w.access.placeLoadingIndicator();
    // 221 / 2 truncates to 110, so the holder lands at 718, the same as for a width of 220.
    EXPECT_EQ(w.access.loadingHolder()->x(), 840 - 110 - 12);

    // stopLoading clears the field at once, but the holder itself goes only later, so the QPointer
    // is polled for up to a second.
    QPointer<QWidget> holder = w.access.loadingHolder();
    w.access.stopLoading();
    EXPECT_FALSE(w.widget->isRecognizing());
    EXPECT_EQ(w.access.loadingHolder(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return holder.isNull(); }, 1000));
}

TEST(MainWidgetTest, ThemeColoursAndIcons)
{
    MainWindow window;
    MainWidget* widget = window.mainWidget();
    MainWidgetTestAccess a(widget);
    ImageView* view = a.imageView();

    // Right after construction: idle light look, no dimming.
    EXPECT_EQ(windowColor(widget), QColor(255, 255, 255, 179));
    EXPECT_TRUE(widget->autoFillBackground());
    EXPECT_EQ(windowColor(a.stack()), QColor(255, 255, 255, 255));
    EXPECT_EQ(windowColor(a.rightPanel()), QColor(255, 255, 255, 255));
    EXPECT_EQ(view->backgroundBrush().color(), QColor(248, 248, 248, 255));
    EXPECT_EQ(windowColor(a.leftFrame()), QColor(248, 248, 248, 255));
    EXPECT_EQ(view->foregroundBrush().style(), Qt::NoBrush);
    EXPECT_EQ(textColor(a.tipLabel()), QColor(138, 161, 180, 255));
    EXPECT_EQ(textColor(a.noTextLabel()), QColor(85, 85, 85, 102));

    struct Look {
        ColorType theme;
        QColor widget, panels, busyForeground, busyBackground, busyFrame, idleBackground, idleFrame,
            tip, noText, recognizing;
    };
    // Each look lists the busy colours first and then the idle background and frame; the value 2,
    // cast in and named by neither constant here, must give every light colour.
    const Look looks[] = {
        {ThemeDark, {32, 32, 32, 179}, {40, 40, 40, 255}, {0, 0, 0, 127}, {34, 34, 34, 255},
         {0, 0, 0, 125}, {35, 35, 35, 255}, {35, 35, 35, 255}, {109, 124, 136, 255},
         {192, 198, 212, 102}, {192, 198, 212, 255}},
        {ThemeLight, {255, 255, 255, 179}, {255, 255, 255, 255}, {0, 0, 0, 77}, {248, 248, 248, 255},
         {172, 172, 172, 255}, {248, 248, 248, 255}, {248, 248, 248, 255}, {138, 161, 180, 255},
         {85, 85, 85, 102}, {65, 77, 104, 255}},
        {static_cast<ColorType>(2), {255, 255, 255, 179}, {255, 255, 255, 255}, {0, 0, 0, 77},
         {248, 248, 248, 255}, {172, 172, 172, 255}, {248, 248, 248, 255}, {248, 248, 248, 255},
         {138, 161, 180, 255}, {85, 85, 85, 102}, {65, 77, 104, 255}},
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(static_cast<int>(l.theme));
        // Loading is started before setIcons, so the busy colours come from the theme applied
        // while busy.
        a.startLoading();
        a.setIcons(l.theme);
        EXPECT_EQ(windowColor(widget), l.widget);
        EXPECT_EQ(windowColor(a.stack()), l.panels);
        EXPECT_EQ(windowColor(a.rightPanel()), l.panels);
        EXPECT_EQ(view->foregroundBrush().color(), l.busyForeground);
        EXPECT_EQ(view->backgroundBrush().color(), l.busyBackground);
        EXPECT_EQ(windowColor(a.leftFrame()), l.busyFrame);
        EXPECT_EQ(textColor(a.tipLabel()), l.tip);
        EXPECT_EQ(textColor(a.noTextLabel()), l.noText);
        EXPECT_EQ(textColor(a.recognizingLabel()), l.recognizing);
        EXPECT_EQ(a.copyButton()->iconSize(), QSize(36, 36));
        EXPECT_EQ(a.saveButton()->iconSize(), QSize(36, 36));
        EXPECT_EQ(a.tipIconLabel()->size(), QSize(14, 14));
        EXPECT_FALSE(a.tipIconLabel()->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_FALSE(a.copyButton()->icon().isNull());
        EXPECT_FALSE(QApplication::windowIcon().isNull());

        a.stopLoading();
        a.setIcons(l.theme);
        // Once idle the dimming foreground becomes fully transparent, alpha 0, in every theme.
        EXPECT_EQ(view->foregroundBrush().color(), QColor(0, 0, 0, 0));
        EXPECT_EQ(view->backgroundBrush().color(), l.idleBackground);
        EXPECT_EQ(windowColor(a.leftFrame()), l.idleFrame);
    }
}

TEST(MainWidgetTest, EveryIconResourceLoads)
{
    // Only constructing a window makes the resources loadable; each SVG must then render at its
    // own size, 14, 36 or 32 pixels square.
    MainWindow window; // loads the resources
    const std::pair<const char*, int> icons[] = {
        {":/assets/tip_light.svg", 14},     {":/assets/tip_dark.svg", 14},
        {":/assets/copy_light.svg", 36},    {":/assets/copy_dark.svg", 36},
        {":/assets/download_light.svg", 36}, {":/assets/download_dark.svg", 36},
        {":/assets/appicon_light.svg", 32}, {":/assets/appicon_dark.svg", 32},
    };
    for (const auto& [path, size] : icons) {
        const QPixmap pixmap(path);
        ASSERT_FALSE(pixmap.isNull()) << path;
        EXPECT_EQ(pixmap.size(), QSize(size, size)) << path;
    }
}

TEST(MainWidgetTest, DelayedFitShowsSmallImagesAtNaturalSize)
{
    ShownWindow w;
    ImageView* view = w.access.imageView();
    const int vw = view->width();
    const int vh = view->height();
    ASSERT_GT(vh, 200);
    struct Case {
        QSize picture;
        bool fitted;
    };
    // The picture is fitted when its width reaches the view width or its height is no more than
    // 150 under the view height; vh - 150 and vh - 151 sit on each side of that edge.
    const Case cases[] = {
        {{vw / 2, vh - 300}, false},
        {{vw / 2, vh - 150}, true},
        {{vw / 2, vh - 151}, false},
        {{vw, 10}, true},
        {{vw + 400, vh + 400}, true},
    };
    for (const Case& c : cases) {
        view->setImage(filledImage(c.picture.width(), c.picture.height()));
        // Zooming first makes sure the scale afterwards is set by fitAfterOpening and not left
        // over from setImage.
        view->zoomBy(1.5);
        w.access.fitAfterOpening();
        EXPECT_DOUBLE_EQ(view->scaleFactor(), c.fitted ? view->fitWindowScale() : 1.0)
            << c.picture.width() << "x" << c.picture.height() << " in " << vw << "x" << vh;
    }
}

TEST(MainWidgetTest, LanguageBoxShowsTheRecognisersLanguageWhateverTheLocale)
{
    const struct {
        int language;
        const char* locale;
        const char* text;
    } cases[] = {
        {LangChiSim, "en_US", "简体中文"},
        {LangChiTra, "zh_CN", "繁体中文"},
        {LangEng, "zh_CN", "English"},
        {7, "zh_TW", "English"}, // read as English by the engine
    };
    // The default-constructed locale is the current default, put back after the loop so later
    // tests see it.
    const QLocale original;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OcrManager::instance()->setLanguage(c.language);
        QLocale::setDefault(QLocale(c.locale));
        // A new window reads the language from the shared OcrManager, not from the locale, and
        // starts no worker.
        MainWindow window;
        MainWidgetTestAccess a(window.mainWidget());
        EXPECT_EQ(a.languageBox()->currentText(), c.text);
        EXPECT_FALSE(window.mainWidget()->hasWorker());
        EXPECT_FALSE(window.mainWidget()->isRecognizing());
    }
    QLocale::setDefault(original);
}

// The language is held by the OcrManager singleton: a choice in one box changes it for every
// window, updates every other box, and reaches windows made later, but only the window whose box
// changed recognises again.
TEST(MainWidgetTest, LanguageSwitchShowsInEveryBoxAndRecognisesOnlyItsOwnWindow)
{
    OcrManager::instance()->setLanguage(LangEng);
    ShownWindow first, second;
    for (ShownWindow* w : {&first, &second}) {
        w->widget->openImage(filledImage(400, 300), QString()); // as over D-Bus: no file
        // Each window must finish its first recognition before the switch, so that being busy
        // afterwards can only come from the switch.
        ASSERT_TRUE(idleWithin(w->widget));
    }

    first.access.languageBox()->setCurrentText("繁体中文"); // the user's choice
    EXPECT_EQ(OcrManager::instance()->currentLanguage(), LangChiTra);
    EXPECT_TRUE(first.widget->isRecognizing()) << "its own image again";
    EXPECT_EQ(second.access.languageBox()->currentText(), "繁体中文");
    EXPECT_FALSE(second.widget->isRecognizing());
    EXPECT_FALSE(second.widget->hasWorker());
    ShownWindow later;
    EXPECT_EQ(later.access.languageBox()->currentText(), "繁体中文");
    EXPECT_FALSE(later.widget->hasWorker());

    // The language the other boxes showed before the switch works when chosen there.
    second.access.languageBox()->setCurrentText("English");
    EXPECT_EQ(OcrManager::instance()->currentLanguage(), LangEng);
    EXPECT_TRUE(second.widget->isRecognizing());
    EXPECT_EQ(first.access.languageBox()->currentText(), "English");
    EXPECT_EQ(later.access.languageBox()->currentText(), "English");
    EXPECT_FALSE(later.widget->hasWorker());
    for (ShownWindow* w : {&first, &second})
        EXPECT_TRUE(idleWithin(w->widget));
}

TEST(MainWidgetTest, FileThatDoesNotLoadLeavesTheWindowAsConstructed)
{
    QTemporaryDir dir;
    const QString textFile = dir.filePath("notes.png");
    QFile f(textFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text\n");
    f.close();
    // A missing file, a text file with an image suffix and an empty path must each be refused with
    // the window left as freshly constructed: no path, no image, no work.
    for (const QString& path : {dir.filePath("missing.png"), textFile, QString()}) {
        MainWindow window;
        EXPECT_FALSE(window.openImagePath(path)) << path.toStdString();
        EXPECT_FALSE(window.mainWidget()->isRecognizing());
        EXPECT_FALSE(window.mainWidget()->hasWorker());
        EXPECT_TRUE(window.mainWidget()->path().isEmpty());
        EXPECT_TRUE(MainWidgetTestAccess(window.mainWidget()).imageView()->image().isNull());
    }
}

TEST(MainWidgetTest, BombAndPipeAreRefusedAtOnceWithOneLineNamingTheFile)
{
    QTemporaryDir dir;
    const QString bomb = dir.filePath("bomb.png");
    // A 20000 x 20000 picture at 4 bytes a pixel is 1.6 GB, so decoding it would show in the peak
    // memory.
    ASSERT_TRUE(HostileImages::writeFile(bomb, HostileImages::blackPng(20000, 20000))); // under 400 KiB for 1.6 GB of pixels
    FifoWatch fifo(dir.filePath("pipe.png").toStdString());
    ASSERT_TRUE(fifo.created());
    const struct {
        QString path;
        QString why;
    } cases[] = {
        {bomb, "20000 x 20000 pixels exceed"},
        {QString::fromStdString(fifo.path()), "not a regular file"},
    };
    // Since the peak only grows, any decode of the bomb would raise it past the 64 MiB margin.
    const long peakBefore = peakRssMiB();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        WarningCapture warnings;
        MainWindow window;
        EXPECT_FALSE(window.openImagePath(c.path));
        EXPECT_FALSE(window.mainWidget()->hasWorker());
        EXPECT_TRUE(window.mainWidget()->path().isEmpty());
        // Exactly one warning per refusal, naming both the file and the reason.
        ASSERT_EQ(warnings.lines.size(), 1);
        EXPECT_TRUE(warnings.lines[0].contains(c.path) && warnings.lines[0].contains(c.why))
            << warnings.lines[0].toStdString();
    }
    // The FIFO must never be opened, since opening it for reading would block until a writer came.
    EXPECT_FALSE(fifo.wasOpened()) << "opening a FIFO waits for a writer";
    EXPECT_LT(peakRssMiB() - peakBefore, 64) << "nothing of the bomb was decoded";
}

TEST(MainWidgetTest, ResultReplacesTheTextOrShowsTheNoTextPage)
{
    ShownWindow w;
    MainWidgetTestAccess& a = w.access;
    a.startLoading();
    // The result is emitted by hand, so no engine runs; a non-empty text shows the text page with
    // the cursor at the start and nothing selected.
    emit w.widget->sigResult("first line\nsecond line\n");
    EXPECT_EQ(a.stack()->currentWidget(), a.textView());
    EXPECT_EQ(a.stackLayout()->contentsMargins(), QMargins(20, 0, 5, 0));
    EXPECT_EQ(a.textView()->toPlainText(), "first line\nsecond line\n");
    EXPECT_EQ(a.textView()->textCursor().position(), 0);
    EXPECT_FALSE(a.textView()->textCursor().hasSelection());
    EXPECT_TRUE(a.copyButton()->isEnabled());
    EXPECT_TRUE(a.saveButton()->isEnabled());
    EXPECT_FALSE(w.widget->isRecognizing());

    a.startLoading();
    // Starting again does not clear the page; the old text stays until the next result replaces
    // it.
    EXPECT_EQ(a.stack()->currentWidget(), a.textView()) << "the previous text stays while busy";
    emit w.widget->sigResult("other\n");
    EXPECT_EQ(a.textView()->toPlainText(), "other\n");

    a.startLoading();
    // An empty result shows the no-text page, widens the right margin from 5 to 20 and leaves copy
    // and save disabled.
    emit w.widget->sigResult(QString());
    EXPECT_EQ(a.stack()->currentWidget(), a.noTextLabel());
    EXPECT_EQ(a.stackLayout()->contentsMargins(), QMargins(20, 0, 20, 0));
    EXPECT_FALSE(a.copyButton()->isEnabled());
    EXPECT_FALSE(a.saveButton()->isEnabled());
    EXPECT_FALSE(w.widget->isRecognizing());
}

TEST(MainWidgetTest, CopyTakesTheSelectionOrTheWholeText)
{
    MainWindow window;
    MainWidgetTestAccess a(window.mainWidget());
    QClipboard* clipboard = QApplication::clipboard();

    clipboard->setText("untouched");
    a.copy();
    // Nothing is written to the clipboard when the document is empty, so the old text stays.
    EXPECT_EQ(clipboard->text(), "untouched") << "an empty document copies nothing";

    a.textView()->setPlainText("alpha beta\ngamma\n");
    QTextCursor cursor = a.textView()->textCursor();
    cursor.setPosition(6);
    // Positions 6 to 10 in the text select the word beta.
    cursor.setPosition(10, QTextCursor::KeepAnchor);
    a.textView()->setTextCursor(cursor);
    a.copy();
    EXPECT_EQ(clipboard->text(), "beta");

    // Moving without KeepAnchor drops the selection, so the whole text is copied and the cursor is
    // left at 3 with nothing selected.
    cursor.setPosition(3);
    a.textView()->setTextCursor(cursor);
    a.copy();
    EXPECT_EQ(clipboard->text(), "alpha beta\ngamma\n");
    EXPECT_EQ(a.textView()->textCursor().position(), 3);
    EXPECT_FALSE(a.textView()->textCursor().hasSelection());
    // Runs any pending deferred deletions before checking that the view still has its text.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(a.textView()->toPlainText(), "alpha beta\ngamma\n") << "the document stays the view's";
}

TEST(MainWidgetTest, SaveWritesTheViewTextToTheChosenFile)
{
    QTemporaryDir dir;
    // The download folder, where the save proposes to write, is this test's own folder.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(QDir(dir.path()).mkpath("config"));
    QFile userDirs(dir.filePath("config/user-dirs.dirs"));
    ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
    // Qt reads the download folder from user-dirs.dirs under XDG_CONFIG_HOME, which now points
    // into the temporary folder.
    userDirs.write("XDG_DOWNLOAD_DIR=\"" + dir.path().toUtf8() + "\"\n");
    userDirs.close();
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    QString chosen;
    QString proposed, caption, filter;
    // Replaces the save dialog: it records the caption, proposed path and filter, and returns the
    // chosen path, where an empty string stands for a cancelled dialog.
    MainWidget::saveFileNameProvider = [&](QWidget*, const QString& c, const QString& p, const QString& f) {
        caption = c;
        proposed = p;
        filter = f;
        return chosen;
    };
    MainWindow window;
    MainWidgetTestAccess a(window.mainWidget());

    struct Case {
        QString path, proposedName;
    };
    // The proposed name drops only the last suffix of the path's file name, and falls back to
    // Results when there is no path.
    const Case names[] = {{"/pictures/scan.page.png", "scan.page"}, {"", "Results"}};
    for (const Case& c : names) {
        a.setPath(c.path);
        chosen.clear();
        a.save();
        EXPECT_EQ(proposed, dir.path() + "/" + c.proposedName);
        EXPECT_EQ(caption, "save as");
        EXPECT_EQ(filter, "*.txt");
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty()) << "a cancelled dialog writes nothing";
    // A null value means the variable was unset before, and an empty one that it was set but
    // empty, so the two are restored differently.
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);

    const QString target = dir.filePath("out"); // used as given, no suffix added
    QFile existing(target);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // Longer than the new text, so a save that did not truncate the file would leave a tail
    // behind.
    existing.write("older and much longer content that must go\n");
    existing.close();

    a.textView()->setPlainText("first\nsecond\n");
    a.textView()->moveCursor(QTextCursor::End);
    // Text typed into the view after it was filled must be saved too, so the save reads the view
    // and not the last result.
    a.textView()->insertPlainText("typed\n");
    chosen = target;
    a.save();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), "first\nsecond\ntyped\n");

    chosen = dir.filePath("no/such/folder/out.txt");
    a.save(); // nothing to report, nothing written
    EXPECT_FALSE(QFile::exists(chosen));
    // The provider is static, so it is reset here to keep it from reaching later tests.
    MainWidget::saveFileNameProvider = nullptr;
}

TEST(MainWidgetTest, ZoomShortcutsActInTheActiveWindow)
{
    ShownWindow w;
    w.window->activateWindow();
    // Key shortcuts only reach the active window, and some platforms cannot activate one.
    if (!QTest::qWaitForWindowActive(w.window))
        GTEST_SKIP() << "the platform cannot activate windows";
    ImageView* view = w.access.imageView();
    view->setImage(filledImage(400, 300));
    const double start = view->scaleFactor();
    // Control with the equals key zooms in by 1.1, and control with minus then zooms out by 0.9.
    QTest::keyClick(w.window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(view->scaleFactor(), start * 1.1, 1e-9);
    QTest::keyClick(w.window, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(view->scaleFactor(), start * 1.1 * 0.9, 1e-9);
}
