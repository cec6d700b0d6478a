// Every text the window shows fits its label whole, in English and in each
// installed catalogue: the row labels and the status line, measured with
// the label's own font on the real window.
#include "windowtestsupport.h"

#include "messages.h"
#include "options.h"
#include "resultchannel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QTranslator>

#include <vector>

class TestTextsFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void labelsHoldTheirTexts_data();
    void labelsHoldTheirTexts();

private:
    // Installs the catalogues of language ("" for none, the source texts)
    // and refreshes the process-wide texts from them.
    bool useLanguage(const QString &language);

    QString m_stage;
    std::vector<QTranslator *> m_translators;
    std::unique_ptr<DuzodiMainWin> m_window;
};

void TestTextsFit::initTestCase()
{
    m_stage = qEnvironmentVariable("DUZODI_STAGE");
    QVERIFY2(!m_stage.isEmpty(), "DUZODI_STAGE names the installed tree");
    setUpProcess(m_stage);
}

void TestTextsFit::cleanup()
{
    m_window.reset();
    useLanguage(QString());
}

bool TestTextsFit::useLanguage(const QString &language)
{
    for (QTranslator *t : m_translators) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    m_translators.clear();
    bool loaded = true;
    if (!language.isEmpty()) {
        for (const char *prefix : { "kawoident_", "duzodi_" }) {
            auto *t = new QTranslator;
            loaded = t->load(QLatin1String(prefix) + language, m_stage + QStringLiteral("/lib/locale")) && loaded;
            QCoreApplication::installTranslator(t);
            m_translators.push_back(t);
        }
    }
    initToolName();
    initRowNames();
    return loaded;
}

void TestTextsFit::labelsHoldTheirTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("firstRowName");
    QTest::newRow("English") << QString() << QStringLiteral("Testing Tool");
    QTest::newRow("French") << QStringLiteral("fr_FR") << QStringLiteral("Outil de test");
}

void TestTextsFit::labelsHoldTheirTexts()
{
    QFETCH(QString, language);
    QFETCH(QString, firstRowName);
    QVERIFY2(useLanguage(language), "the catalogues are installed");
    QCOMPARE(rowName(RIO), firstRowName);
    m_window = makeWindow();
    VexorInfo *view = m_window->monitorView();

    for (int r = 0; r < RowCount; ++r) {
        QLabel *label = view->rowLabelAt(r);
        QCOMPARE(label->size(), QSize(128, 20));
        const QString text = label->text();
        QCOMPARE(text, rowName(r));
        const int width = label->fontMetrics().horizontalAdvance(text);
        QVERIFY2(width <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("row %1 \"%2\" is %3 px wide").arg(r).arg(text).arg(width)));
    }

    auto *status = view->findChild<QLabel *>(QStringLiteral("status"));
    QVERIFY(status);
    QCOMPARE(status->size(), QSize(320, 20));
    // The widest ready text: a five-digit port.
    const QStringList statusTexts { composeReadyText(65535, '^'), connectedText() };
    for (const QString &text : statusTexts) {
        const int width = status->fontMetrics().horizontalAdvance(text);
        QVERIFY2(width <= status->contentsRect().width(),
                 qPrintable(QStringLiteral("status \"%1\" is %2 px wide").arg(text).arg(width)));
    }
    // The catalogue is in use: the status texts are not the source texts.
    if (!language.isEmpty())
        QVERIFY(connectedText() != QLatin1String("Connected"));
}

QTEST_MAIN(TestTextsFit)
#include "tst_textsfit.moc"
