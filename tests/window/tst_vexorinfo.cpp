// The monitor view in the test process, on the installed skin and logo:
// layout, pictures, what connections and lines change, the mouse and the
// boxes it opens. Connections and lines go through the real server and
// splitter.
#include "windowtestsupport.h"

#include "builtinimages.h"
#include "tracesession.h"
#include "windowlayout.h"
#include "messagebox.h"
#include "messages.h"
#include "progress.h"
#include "resultchannel.h"
#include "clientfeed.h"
#include "tracesplitter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Text colours a row label can have: grey at rest and black once a line of its channel has come.
// rowColor() reads them from the label's palette, so they are compared as colour values and not as
// painted pixels.
const QColor restColor(88, 88, 88);
const QColor activeColor(0, 0, 0);
const QRgb segmentColor = qRgb(0x48, 0x48, 0x48);
const QRect rejectRect(WindowLayout::RejectPos, QSize(16, 16));
// A point well within the logo area that cursorAtTheLogoBorder_data() bounds at x 23 to 145 and y
// 259 to 309. Its partner below lies outside that area, so a move between the two crosses the
// border.
const QPoint insideLogo(80, 280);
const QPoint awayFromEverything(10, 10);

// Indexed by row number, which is also the channel number that rowLabelAt() and activityBarAt()
// take. The order must therefore follow the channel constants, with RIO naming "Testing Tool" and
// TDF "Runtime Tracing".
const char *const englishRowNames[RowCount] = {
    "Testing Tool", "Memory Profiling", "Performance Profiling", "Code Coverage", "Runtime Tracing",
};

// Each line in a block of its own, so every one counts as a change of channel.
QByteArray blocks(const QByteArray &line, int count)
{
    // With the line "AC trace" and a count of 2 this gives "^AC trace\n^^AC trace\n^": each block
    // opens and closes its own delimiter. A count of 0 gives no bytes at all, which the empty bar
    // case uses.
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += '^' + line + "\n^";
    return bytes;
}


// The picture takes the same way through QPixmap and argb() as the label pictures it is compared
// with. QPixmap needs the running application, so this may be called from a test but not to
// initialise a constant at namespace scope.
QImage pixmapImage(const char *const xpm[])
{
    return argb(QPixmap(xpm).toImage());
}

// A bar's look: its piece of skin and, from the left, `segments` dark
// squares of 6 x 6 pixels every 8 pixels, 7 pixels from the top.
QImage barLook(const QImage &piece, int segments)
{
    QImage look = argb(piece);
    // Segment k covers x from 8k + 1 to 8k + 6. On a bar 184 pixels wide the 23rd segment (k = 22)
    // covers 177 to 182 and still fits, while a 24th would start at 185, outside the image.
    for (int k = 0; k < segments; ++k)
        for (int y = 7; y <= 12; ++y)
            for (int x = 8 * k + 1; x <= 8 * k + 6; ++x)
                look.setPixel(x, y, segmentColor);
    return look;
}

// Holds copies, because the box itself may be gone by the time a test looks at what it showed.
// closeOpenBox() fills it by position, so the order of the fields must match the braces there.
struct BoxSeen
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Closes each modal message box as soon as it runs, noting what it showed.
class BoxCloser : public QObject
{
public:
    // The closer must exist before the click that opens a box: a modal box runs an event loop of
    // its own and the click does not return until the box closes. A timer of interval 0 fires
    // inside that nested loop too.
    BoxCloser()
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &BoxCloser::closeOpenBox);
        m_timer.start();
    }

    QList<BoxSeen> seen;
    bool refusedToClose = false;

private:
    void closeOpenBox()
    {
        // Null when no modal widget is open, and also when the open one is not a message box. The
        // timer then simply tries again on its next turn.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Noted before close(), while the box is still sure to be there with its texts and
        // buttons.
        seen.append({ box->windowTitle(), box->text(), box->icon(), box->standardButtons() });
        box->close();
        // A message box ignores close() when it has no button that counts as Escape. done(0) then
        // ends it anyway, so that the test fails on refusedToClose instead of hanging in the box's
        // event loop.
        if (box->isVisible()) {
            refusedToClose = true;
            box->done(0);
        }
    }

    QTimer m_timer;
};

} // namespace

class TestVexorInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowHasTheSkinsFixedSize();
    void layout_data();
    void layout();
    void fiveRowsWhateverTheCommandLine();
    void lookAfterSetUp();
    void piecesAreCutFromTheSkin_data();
    void piecesAreCutFromTheSkin();
    void windowShowsSkinLogoAndLight();
    void barSegments_data();
    void barSegments();
    void connectLinesAndCloseOverTcp();
    void indicatorLightsForTheFirstSplitLine();
    void closeRestsTheRowsExceptInOneShotMode_data();
    void closeRestsTheRowsExceptInOneShotMode();
    void cursorAtTheLogoBorder_data();
    void cursorAtTheLogoBorder();
    void movesOverTheIndicatorReachTheView();
    void logoPressShowsUsage_data();
    void logoPressShowsUsage();
    void indicatorPress_data();
    void indicatorPress();
    void splitNoticeNamesTheDefaultFile();
    void oneShotEndEndsTheEventLoop();
    void rowToolTipsTellFileAndLines();

private:
    VexorInfo *view() const { return m_window->monitorView(); }
    TraceSession *session() const { return view()->session(); }
    // A client as the server would hand it over: its feed, and what the
    // session tells the view once it is applied.
    void newConnect()
    {
        m_feed = session()->splitter()->connect(1);
        session()->settle();
    }
    void feedBytes(const QByteArray &bytes)
    {
        m_feed->received(bytes.constData(), bytes.size());
        session()->settle();
    }
    void endConnect()
    {
        m_feed->ended();
        m_feed.reset();
        session()->settle();
    }
    void tick()
    {
        session()->splitter()->tick();
        session()->settle();
    }
    QLabel *label(const char *name) const { return view()->findChild<QLabel *>(QLatin1String(name)); }
    QWidget *element(const QString &key) const;
    QColor rowColor(int channel) const
    {
        return view()->rowLabelAt(channel)->palette().color(QPalette::WindowText);
    }
    QImage skinPiece(const QRect &rect) const { return argb(m_skin.copy(rect)); }
    bool showWindow();
    QWindow *handle() const { return m_window->windowHandle(); }

    QString m_stage;
    QImage m_skin;
    QImage m_logo;
    QString m_startDir;
    std::unique_ptr<QTemporaryDir> m_workDir;
    std::unique_ptr<DuzodiMainWin> m_window;
    std::unique_ptr<ClientFeed> m_feed;
};

void TestVexorInfo::initTestCase()
{
    m_stage = qEnvironmentVariable("DUZODI_STAGE");
    QVERIFY2(!m_stage.isEmpty(), "DUZODI_STAGE names the installed tree");
    m_skin = argb(QImage(m_stage + QStringLiteral("/lib/pixmap/duzodi_skin_1.png")));
    m_logo = QImage(m_stage + QStringLiteral("/lib/pixmap/duzodi_kalpa_logo.png"));
    QVERIFY(!m_skin.isNull());
    QVERIFY(!m_logo.isNull());
    setUpProcess(m_stage);
    // The press tests need real message boxes, since BoxCloser reads title, text, icon and buttons
    // from the open widget.
    setBoxesShown(true);
    // Every init() changes the current directory of the whole process, so the place to return to
    // is kept here before the first test runs.
    m_startDir = QDir::currentPath();
}

void TestVexorInfo::init()
{
    // Result files of the lines fed below land in a fresh folder.
    m_workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_workDir->isValid());
    // Done before the test makes its window, so that relative names on its command line, such as
    // late.spt, resolve inside the temporary folder.
    QVERIFY(QDir::setCurrent(m_workDir->path()));
}

void TestVexorInfo::cleanup()
{
    m_feed.reset();
    m_window.reset();
    QDir::setCurrent(m_startDir);
    m_workDir.reset();
}

QWidget *TestVexorInfo::element(const QString &key) const
{
    // Keys are either a kind and a row number, as "label 3" or "bar 0", or the object name of a
    // label, as "status". They let one data table address every kind of widget. A second word that
    // is not a number would give row 0.
    const QStringList words = key.split(QLatin1Char(' '));
    if (words.size() == 2 && words[0] == QLatin1String("label"))
        return view()->rowLabelAt(words[1].toInt());
    if (words.size() == 2 && words[0] == QLatin1String("bar"))
        return view()->activityBarAt(words[1].toInt());
    return label(qPrintable(key));
}

bool TestVexorInfo::showWindow()
{
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return false;
    // Qt drops a move to where the pointer was last seen, in whichever
    // window: start each test from a corner no test moves to.
    QTest::mouseMove(handle(), QPoint(1, 1));
    return true;
}

void TestVexorInfo::windowHasTheSkinsFixedSize()
{
    m_window = makeWindow();
    // Sizes are compared before the window is shown as well as after, so they must come from the
    // set-up and not from the window system.
    QCOMPARE(view()->size(), m_skin.size());
    QCOMPARE(m_window->size(), m_skin.size());
    QCOMPARE(m_window->minimumSize(), m_skin.size());
    QCOMPARE(m_window->maximumSize(), m_skin.size());
    QVERIFY(showWindow());
    QCOMPARE(view()->mapTo(m_window.get(), QPoint(0, 0)), QPoint(0, 0));
    QCOMPARE(m_window->centralWidget(), view());

    // Equal minimum and maximum sizes make Qt clamp this request, so neither the window nor the
    // view may grow.
    m_window->resize(m_skin.width() + 50, m_skin.height() + 40);
    QCOMPARE(m_window->size(), m_skin.size());
    QCOMPARE(view()->size(), m_skin.size());
}

void TestVexorInfo::layout_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("alignment"); // 0: a bar, which has none of its own

    // The window's fixed geometry, in numbers of its own rather than from
    // windowlayout.h, so a wrong constant there shows here.
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    // Rows lie 32 pixels apart and are 20 high: row 0 starts at y 42 and row 4 at 42 + 32 * 4 =
    // 170, ending above the status line at 230.
    for (int r = 0; r < RowCount; ++r) {
        QTest::addRow("row label %s", englishRowNames[r])
            << QStringLiteral("label %1").arg(r) << QRect(42, 42 + 32 * r, 128, 20) << right;
        QTest::addRow("activity bar %s", englishRowNames[r])
            << QStringLiteral("bar %1").arg(r) << QRect(174, 42 + 32 * r, 184, 20) << 0;
    }
    QTest::newRow("indicator") << "reject" << rejectRect << right;
    QTest::newRow("status line") << "status" << QRect(42, 230, 320, 20) << left;
    QTest::newRow("light") << "light" << QRect(351, 264, 15, 15) << right;
}

void TestVexorInfo::layout()
{
    QFETCH(QString, key);
    QFETCH(QRect, geometry);
    QFETCH(int, alignment);
    m_window = makeWindow();
    QWidget *widget = element(key);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), view());
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->minimumSize(), geometry.size());
    QCOMPARE(widget->maximumSize(), geometry.size());
    // Bars are no labels, so the cast would give null for them. Their alignment of 0 keeps them
    // out of this check, while every label in the table has a nonzero value.
    if (alignment)
        QCOMPARE(int(qobject_cast<QLabel *>(widget)->alignment()), alignment);
}

void TestVexorInfo::fiveRowsWhateverTheCommandLine()
{
    // Even with a file named for the channel that has no row.
    m_window = makeWindow({ QStringLiteral("-o"), QStringLiteral("late.spt"), QStringLiteral("a.rio") });
    QCOMPARE(view()->findChildren<Progress *>(Qt::FindDirectChildrenOnly).size(), RowCount);
    // The three labels beyond the rows are the indicator, the status line and the light. A row
    // added for the extra channel would raise this count or the count of bars.
    QCOMPARE(view()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly).size(), RowCount + 3);
    for (int r = 0; r < RowCount; ++r)
        QCOMPARE(view()->rowLabelAt(r)->text(), QLatin1String(englishRowNames[r]));
}

void TestVexorInfo::lookAfterSetUp()
{
    m_window = makeWindow();
    // Port 0: the status line names the port the system picked.
    const quint16 bound = view()->session()->serverPort();
    QVERIFY(bound != 0);
    QCOMPARE(label("status")->text(), QStringLiteral("Ready on port %1 [ASCII ^ is delimiter]").arg(bound));
    QCOMPARE(label("status")->text(), view()->readyText());
    QCOMPARE(argb(label("light")->pixmap().toImage()), pixmapImage(lightOffImage));
    // No picture and no text yet: the skin behind shows through until the first connection gives
    // this label a picture.
    QVERIFY(label("reject")->pixmap().isNull());
    QVERIFY(label("reject")->text().isEmpty());
    for (int r = 0; r < RowCount; ++r) {
        QCOMPARE(view()->rowLabelAt(r)->text(), QLatin1String(englishRowNames[r]));
        QCOMPARE(rowColor(r), restColor);
        Progress *bar = view()->activityBarAt(r);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->maximum(), 32);
        QVERIFY(!bar->isTextVisible());
    }
    // The timer exists from the start but rests until a client connects. It is found by its object
    // name, so renaming it breaks the tests that look it up.
    auto *timer = view()->findChild<QTimer *>(QStringLiteral("s-tick"));
    QVERIFY(timer);
    QVERIFY(!timer->isActive());
    QCOMPARE(view()->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(view()->session()->isListening());
}

void TestVexorInfo::piecesAreCutFromTheSkin_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QRect>("piece");
    // The light is left out of this table, because it carries a picture of its own and never shows
    // the bare skin.
    QTest::newRow("indicator") << "reject" << rejectRect;
    for (int r = 0; r < RowCount; ++r) {
        QTest::addRow("row label %s", englishRowNames[r])
            << QStringLiteral("label %1").arg(r) << QRect(42, 42 + 32 * r, 128, 20);
        QTest::addRow("activity bar %s", englishRowNames[r])
            << QStringLiteral("bar %1").arg(r) << QRect(174, 42 + 32 * r, 184, 20);
    }
    QTest::newRow("status line") << "status" << QRect(42, 230, 320, 20);
}

// Each widget alone, without its text, paints exactly the skin behind it.
void TestVexorInfo::piecesAreCutFromTheSkin()
{
    QFETCH(QString, key);
    QFETCH(QRect, piece);
    m_window = makeWindow();
    QWidget *widget = element(key);
    QVERIFY(widget);
    if (auto *text = qobject_cast<QLabel *>(widget))
        text->setText(QString());
    // imageDifference() gives an empty text for equal images. Comparing with QString() makes a
    // failure print what differed rather than just that something did.
    QCOMPARE(imageDifference(grabbed(widget), skinPiece(piece)), QString());
}

// With the texts taken away the window is the skin, the logo over it and
// the light: every piece lies exactly where it was cut.
void TestVexorInfo::windowShowsSkinLogoAndLight()
{
    m_window = makeWindow();
    // Setting a text on a QLabel drops its pixmap, so labels with a picture are passed over.
    // Otherwise the light would vanish from the window and the comparison with it would fail.
    for (QLabel *text : view()->findChildren<QLabel *>())
        if (text->pixmap().isNull())
            text->setText(QString());
    QImage want = m_skin.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends the painter before want is used as an image. Drawing onto the skin
        // blends the transparent parts of the pictures as the window does.
        QPainter painter(&want);
        painter.drawImage(WindowLayout::LogoPos, m_logo);
        painter.drawImage(WindowLayout::LightPos, QPixmap(lightOffImage).toImage());
    }
    QCOMPARE(imageDifference(grabbed(m_window.get()), want), QString());
}

void TestVexorInfo::barSegments_data()
{
    // The segments follow from the value as value * 23 / 32, rounded up, since 23 steps of 8
    // pixels fill a bar of 184. So 4 changes give 2.875, hence 3 segments; 8 give 5.75, hence 6;
    // and 31 give 22.28, hence 23, as many as a full bar.
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("segments");
    QTest::newRow("no line: empty") << 0 << 0 << 0;
    QTest::newRow("1 change: one segment already") << 1 << 1 << 1;
    QTest::newRow("2 changes") << 2 << 2 << 2;
    QTest::newRow("3 changes") << 3 << 3 << 3;
    QTest::newRow("4 changes, as many segments as 3") << 4 << 4 << 3;
    QTest::newRow("8 changes") << 8 << 8 << 6;
    QTest::newRow("16 changes") << 16 << 16 << 12;
    QTest::newRow("24 changes") << 24 << 24 << 18;
    QTest::newRow("31 changes, as many segments as 32") << 31 << 31 << 23;
    QTest::newRow("32 changes: full") << 32 << 32 << 23;
    // The value stops at the bar's maximum of 32, however many changes came before the tick.
    QTest::newRow("40 changes: still full") << 40 << 32 << 23;
}

// Lines of the runtime tracing channel, then a tick: its bar shows the
// number of changes to the pixel, the other bars stay empty.
void TestVexorInfo::barSegments()
{
    QFETCH(int, changes);
    QFETCH(int, value);
    QFETCH(int, segments);
    m_window = makeWindow();
    newConnect();
    feedBytes(blocks("AC trace", changes));
    tick();

    for (int r = 0; r < RowCount; ++r) {
        Progress *bar = view()->activityBarAt(r);
        const QImage piece = skinPiece(bar->geometry());
        const int want = r == TDF ? value : 0;
        QCOMPARE(bar->value(), want);
        QCOMPARE(imageDifference(grabbed(bar), barLook(piece, r == TDF ? segments : 0)), QString());
    }
    // The window shows the same bar.
    const QRect barRect = view()->activityBarAt(TDF)->geometry();
    QCOMPARE(imageDifference(grabbed(m_window.get()).copy(barRect), barLook(skinPiece(barRect), segments)),
             QString());
}

// A real client: connected look, rows blacken for the channels of its
// lines, and the ready look and rest when it goes.
void TestVexorInfo::connectLinesAndCloseOverTcp()
{
    m_window = makeWindow();
    QVERIFY(showWindow());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, view()->session()->serverPort());
    QVERIFY(client.waitForConnected(10000));

    // The client is connected before the window has heard of it, so this keeps the event loop
    // running until the status changes. The checks after it do not wait: they rely on the rest of
    // the connected look being in place by then.
    QTRY_COMPARE(label("status")->text(), QStringLiteral("Connected"));
    QCOMPARE(argb(label("light")->pixmap().toImage()), pixmapImage(lightOnImage));
    // A connection gives the indicator the piece of skin behind it as its picture, so unlike after
    // set-up the pixmap is not null but still looks empty.
    QCOMPARE(imageDifference(argb(label("reject")->pixmap().toImage()), skinPiece(rejectRect)), QString());
    QCOMPARE(label("reject")->cursor().shape(), Qt::ArrowCursor);
    auto *timer = view()->findChild<QTimer *>(QStringLiteral("s-tick"));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 120);
    QVERIFY(!timer->isSingleShot());

    client.write(blocks("XX result", 1) + blocks("CO cover", 2));
    QVERIFY(client.waitForBytesWritten(10000));
    QTRY_COMPARE(rowColor(RIO), activeColor);
    QTRY_COMPARE(rowColor(TIO), activeColor);
    // Checked without waiting, since both sent channels have blackened their rows by now and a
    // stray change to another row would show.
    for (int c : { TPF, TQF, TDF })
        QCOMPARE(rowColor(c), restColor);
    QVERIFY(argb(label("reject")->pixmap().toImage()) != pixmapImage(rejectImage));

    client.disconnectFromHost();
    // The ready text marks the end of the connection; the light, rows, bars and timer are then
    // checked once, without waiting.
    QTRY_COMPARE(label("status")->text(), view()->readyText());
    QCOMPARE(argb(label("light")->pixmap().toImage()), pixmapImage(lightOffImage));
    for (int r = 0; r < RowCount; ++r) {
        QCOMPARE(rowColor(r), restColor);
        QCOMPARE(view()->activityBarAt(r)->value(), 0);
    }
    QVERIFY(!timer->isActive());
}

// A row's label and bar both tell the row's file and the lines written into
// it so far, as they are when the tooltip is asked for.
void TestVexorInfo::rowToolTipsTellFileAndLines()
{
    m_window = makeWindow();
    QVERIFY(showWindow());
    const auto toolTip = [](QWidget *widget) {
        QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(widget, &event);
        return widget->toolTip();
    };
    QCOMPARE(toolTip(view()->rowLabelAt(RIO)), QStringLiteral("testing.rio\nlines written: 0"));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, view()->session()->serverPort());
    QVERIFY(client.waitForConnected(10000));
    client.write(blocks("XX result", 1) + blocks("AC trace", 3));
    QVERIFY(client.waitForBytesWritten(10000));
    QTRY_COMPARE(toolTip(view()->activityBarAt(TDF)), QStringLiteral("tracer.tdf\nlines written: 3"));
    QCOMPARE(toolTip(view()->rowLabelAt(TDF)), QStringLiteral("tracer.tdf\nlines written: 3"));
    // Each file has its own writer: the result line may reach its file a
    // little after the trace lines reach theirs.
    QTRY_COMPARE(toolTip(view()->rowLabelAt(RIO)), QStringLiteral("testing.rio\nlines written: 1"));
    QCOMPARE(toolTip(view()->rowLabelAt(TIO)), QStringLiteral("orbancov.tio\nlines written: 0"));
}

// The first line of a connection that goes to the file of lines to split
// lights the indicator; the next connection empties it again.
void TestVexorInfo::indicatorLightsForTheFirstSplitLine()
{
    m_window = makeWindow();
    QVERIFY(showWindow());
    const quint16 port = view()->session()->serverPort();
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(first.waitForConnected(10000));
    QTRY_COMPARE(label("status")->text(), QStringLiteral("Connected"));
    first.write(blocks("SF split me", 1));
    QVERIFY(first.waitForBytesWritten(10000));
    QTRY_VERIFY(!session()->noLineRejected());
    // The splitter tells the window from the thread that took the line.
    QTRY_COMPARE(argb(label("reject")->pixmap().toImage()), pixmapImage(rejectImage));
    QCOMPARE(label("reject")->cursor().shape(), Qt::PointingHandCursor);
    // Lines of no row's channel blacken no row.
    for (int r = 0; r < RowCount; ++r)
        QCOMPARE(rowColor(r), restColor);

    first.disconnectFromHost();
    QTRY_COMPARE(label("status")->text(), view()->readyText());
    // Going does not empty it...
    QCOMPARE(argb(label("reject")->pixmap().toImage()), pixmapImage(rejectImage));

    // ...the next client does.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(second.waitForConnected(10000));
    QTRY_COMPARE(label("status")->text(), QStringLiteral("Connected"));
    QCOMPARE(imageDifference(argb(label("reject")->pixmap().toImage()), skinPiece(rejectRect)), QString());
    QCOMPARE(label("reject")->cursor().shape(), Qt::ArrowCursor);
}

void TestVexorInfo::closeRestsTheRowsExceptInOneShotMode_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("rowsKept");
    QTest::newRow("default: rows rest") << QStringList {} << false;
    QTest::newRow("one-shot: rows stay") << QStringList { QStringLiteral("-o") } << true;
}

void TestVexorInfo::closeRestsTheRowsExceptInOneShotMode()
{
    QFETCH(QStringList, words);
    QFETCH(bool, rowsKept);
    m_window = makeWindow(words);
    auto *timer = view()->findChild<QTimer *>(QStringLiteral("s-tick"));
    newConnect();
    feedBytes(blocks("XX result", 3) + blocks("AC trace", 8));
    QCOMPARE(rowColor(RIO), activeColor);
    QCOMPARE(rowColor(TDF), activeColor);
    tick();
    QCOMPARE(view()->activityBarAt(RIO)->value(), 3);
    QCOMPARE(view()->activityBarAt(TDF)->value(), 8);

    endConnect();
    QCOMPARE(label("status")->text(), view()->readyText());
    QCOMPARE(argb(label("light")->pixmap().toImage()), pixmapImage(lightOffImage));
    QCOMPARE(timer->isActive(), rowsKept);
    QCOMPARE(rowColor(RIO), rowsKept ? activeColor : restColor);
    QCOMPARE(rowColor(TDF), rowsKept ? activeColor : restColor);
    QCOMPARE(rowColor(TIO), restColor);
    QCOMPARE(view()->activityBarAt(RIO)->value(), rowsKept ? 3 : 0);
    QCOMPARE(view()->activityBarAt(TDF)->value(), rowsKept ? 8 : 0);
    const QRect barRect = view()->activityBarAt(TDF)->geometry();
    QCOMPARE(imageDifference(grabbed(view()->activityBarAt(TDF)), barLook(skinPiece(barRect), rowsKept ? 6 : 0)),
             QString());
}

void TestVexorInfo::cursorAtTheLogoBorder_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("inside");
    // Each edge is tried with the last pixel outside and the first inside. The area is 123 by 51
    // pixels with both ends counted: x 23 to 145 and y 259 to 309.
    QTest::newRow("x 22 is outside") << QPoint(22, 280) << false;
    QTest::newRow("x 23 is inside") << QPoint(23, 280) << true;
    QTest::newRow("x 145 is inside") << QPoint(145, 280) << true;
    QTest::newRow("x 146 is outside") << QPoint(146, 280) << false;
    QTest::newRow("y 258 is outside") << QPoint(80, 258) << false;
    QTest::newRow("y 259 is inside") << QPoint(80, 259) << true;
    QTest::newRow("y 309 is inside") << QPoint(80, 309) << true;
    QTest::newRow("y 310 is outside") << QPoint(80, 310) << false;
    QTest::newRow("corner 22, 258 is outside") << QPoint(22, 258) << false;
    QTest::newRow("corner 23, 259 is inside") << QPoint(23, 259) << true;
    QTest::newRow("corner 145, 309 is inside") << QPoint(145, 309) << true;
    QTest::newRow("corner 146, 310 is outside") << QPoint(146, 310) << false;
}

// The pointing hand inside the logo area, the arrow outside; the cursor is
// set only when the pointer crosses the border, so a cursor put there by
// someone else stays while the pointer keeps to one side.
void TestVexorInfo::cursorAtTheLogoBorder()
{
    QFETCH(QPoint, pos);
    QFETCH(bool, inside);
    m_window = makeWindow();
    QVERIFY(showWindow());
    const Qt::CursorShape here = inside ? Qt::PointingHandCursor : Qt::ArrowCursor;
    const Qt::CursorShape there = inside ? Qt::ArrowCursor : Qt::PointingHandCursor;
    const QPoint sameSide = inside ? insideLogo : awayFromEverything;
    const QPoint otherSide = inside ? awayFromEverything : insideLogo;

    // Starting on the other side makes the move to pos a real crossing, which is what sets the
    // cursor.
    QTest::mouseMove(handle(), otherSide);
    QCOMPARE(view()->cursor().shape(), there);
    QTest::mouseMove(handle(), pos);
    QCOMPARE(view()->cursor().shape(), here);

    view()->setCursor(Qt::CrossCursor);
    // The pointer already rests on pos, and Qt would drop a second move to the same point. Going
    // to another point on the same side and back gives the view two moves that cross no border.
    QTest::mouseMove(handle(), sameSide);
    QTest::mouseMove(handle(), pos);
    QCOMPARE(view()->cursor().shape(), Qt::CrossCursor);

    QTest::mouseMove(handle(), otherSide);
    QCOMPARE(view()->cursor().shape(), there);
}

// The indicator passes the pointer's movements on to the view.
void TestVexorInfo::movesOverTheIndicatorReachTheView()
{
    m_window = makeWindow();
    QVERIFY(showWindow());
    QTest::mouseMove(handle(), insideLogo);
    QCOMPARE(view()->cursor().shape(), Qt::PointingHandCursor);
    // Coming from the logo, the hand would stay if the indicator kept this move to itself. The
    // arrow proves that the view saw the pointer leave the logo area.
    QTest::mouseMove(handle(), rejectRect.center());
    QCOMPARE(view()->cursor().shape(), Qt::ArrowCursor);
}

void TestVexorInfo::logoPressShowsUsage_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left button") << Qt::LeftButton;
    QTest::newRow("right button") << Qt::RightButton;
    QTest::newRow("middle button") << Qt::MiddleButton;
}

// Any button in the logo area shows the usage and the receiver goes on;
// afterwards the cursor is the arrow until the pointer moves again.
void TestVexorInfo::logoPressShowsUsage()
{
    QFETCH(Qt::MouseButton, button);
    m_window = makeWindow();
    QVERIFY(showWindow());
    QTest::mouseMove(handle(), insideLogo);
    QCOMPARE(view()->cursor().shape(), Qt::PointingHandCursor);

    BoxCloser closer;
    QTest::mouseClick(handle(), button, {}, insideLogo);
    // The click returns after the box has been closed, so the record is complete here. Exactly one
    // entry also means that press and release together open a single box.
    QCOMPARE(closer.seen.size(), 1);
    QVERIFY(!closer.refusedToClose);
    const BoxSeen box = closer.seen.first();
    QCOMPARE(box.title, QStringLiteral("Corvane  Kalpa - Trace Receiver"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.text, usageText());
    QVERIFY(box.text.startsWith(QStringLiteral("Corvane KalpaWorks - Trace Receiver \nReceives execution traces")));
    QVERIFY(box.text.contains(QStringLiteral("      testing.rio for Testing Tool datas\n")));
    QVERIFY(box.text.contains(QStringLiteral("      tracer.tdf for Runtime Tracing datas\n")));
    QVERIFY(!box.text.contains(QStringLiteral("orbout.spt")));

    QCOMPARE(view()->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(m_window->isVisible());
    QVERIFY(view()->session()->isListening());
    // One pixel off the place of the click, because a move to where the pointer was last seen
    // would be dropped and the cursor would stay the arrow.
    QTest::mouseMove(handle(), insideLogo + QPoint(1, 1));
    QCOMPARE(view()->cursor().shape(), Qt::PointingHandCursor);
}

void TestVexorInfo::indicatorPress_data()
{
    QTest::addColumn<QString>("before"); // what the receiver saw before the clicks
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("notice");

    QTest::newRow("no connection yet") << "nothing" << QPoint(45, 220) << false;
    QTest::newRow("connected, nothing split") << "connected" << QPoint(45, 220) << false;
    QTest::newRow("connected, lines of the rows only") << "rows only" << QPoint(45, 220) << false;
    QTest::newRow("split line, middle") << "split line" << QPoint(45, 220) << true;
    // This point and the next are opposite corners of the part that reacts: x 41 to 55 and y 213
    // to 227. The label itself starts one pixel earlier each way, and the rows for x 40 and y 212
    // pin down that its left column and top row do not count.
    QTest::newRow("split line, x 41 y 213") << "split line" << QPoint(41, 213) << true;
    QTest::newRow("split line, x 55 y 227") << "split line" << QPoint(55, 227) << true;
    QTest::newRow("split line, left column x 40") << "split line" << QPoint(40, 220) << false;
    QTest::newRow("split line, top row y 212") << "split line" << QPoint(45, 212) << false;
    QTest::newRow("split line, x 56 beside it") << "split line" << QPoint(56, 220) << false;
    QTest::newRow("split line, y 228 below it") << "split line" << QPoint(45, 228) << false;
    QTest::newRow("split line, then the client went") << "split line, closed" << QPoint(45, 220) << true;
    QTest::newRow("split line, then a new connection") << "split line, reconnected" << QPoint(45, 220) << false;
}

// The notice opens on every press on the lit indicator, and only there.
void TestVexorInfo::indicatorPress()
{
    QFETCH(QString, before);
    QFETCH(QPoint, pos);
    QFETCH(bool, notice);
    m_window = makeWindow();
    QVERIFY(showWindow());
    if (before != QLatin1String("nothing"))
        newConnect();
    if (before == QLatin1String("rows only"))
        feedBytes(blocks("XX result", 2) + blocks("CO cover", 1));
    if (before.startsWith(QLatin1String("split line")))
        feedBytes(blocks("SF split me", 1));
    if (before.endsWith(QLatin1String("closed")))
        endConnect();
    if (before.endsWith(QLatin1String("reconnected")))
        newConnect();

    BoxCloser closer;
    QTest::mouseClick(handle(), Qt::LeftButton, {}, pos);
    QTest::mouseClick(handle(), Qt::RightButton, {}, pos);
    QCOMPARE(closer.seen.size(), notice ? 2 : 0);
    QVERIFY(!closer.refusedToClose);
    for (const BoxSeen &box : closer.seen) {
        QCOMPARE(box.title, QStringLiteral("Corvane  Kalpa - Trace Receiver"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.text,
                 QStringLiteral("Corvane KalpaWorks - Trace Receiver \n"
                                "Some lines have not been recognized during the split.\n"
                                "File orbout.spt contains lines to split when duzodi ends.\n\n"));
    }
}

void TestVexorInfo::splitNoticeNamesTheDefaultFile()
{
    // Only a file of lines to split named: every line goes there.
    m_window = makeWindow({ QStringLiteral("later.spt") });
    QVERIFY(showWindow());
    newConnect();
    feedBytes(blocks("XX result", 1));
    QCOMPARE(argb(label("reject")->pixmap().toImage()), pixmapImage(rejectImage));
    BoxCloser closer;
    QTest::mouseClick(handle(), Qt::LeftButton, {}, rejectRect.center());
    QCOMPARE(closer.seen.size(), 1);
    QVERIFY(closer.seen.first().text.contains(QStringLiteral("\nFile orbout.spt contains lines to split")));
    QVERIFY(!closer.seen.first().text.contains(QStringLiteral("later.spt")));
}

// One-shot mode: the seventh working tick after the client went ends the
// event loop with status 0.
void TestVexorInfo::oneShotEndEndsTheEventLoop()
{
    m_window = makeWindow({ QStringLiteral("-o") });
    QVERIFY(showWindow());
    newConnect();
    feedBytes(blocks("XX result", 1));
    tick();
    endConnect();
    QCOMPARE(session()->splitter()->exitCountdown(), 6);

    // Only there so that a fault ends the loop too, with another status.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(60000);
    QCOMPARE(QApplication::exec(), 0);
}

// Makes the QApplication that the widgets need and runs the private slots as tests. The moc file
// must be included after the class, because the class is defined in this source file and not in a
// header.
QTEST_MAIN(TestVexorInfo)
#include "tst_vexorinfo.moc"
