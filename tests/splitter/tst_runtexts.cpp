// The run's messages, untranslated and with the French catalogue: what a
// name or a reason brings in is taken as bytes, never as a placeholder and
// never decoded. The texts are in the local 8-bit encoding (UTF-8 here, the
// ANSI code page on Windows).
#include "runtexts.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

#include <functional>

using namespace Qt::StringLiterals;

using Message = std::function<QByteArray()>;
Q_DECLARE_METATYPE(Message)

class TestRunTexts : public QObject
{
    Q_OBJECT
private slots:
    void namesAreBytes_data();
    void namesAreBytes();
};

void TestRunTexts::namesAreBytes_data()
{
    QTest::addColumn<QString>("language"); // empty: no translator
    QTest::addColumn<Message>("message");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray latin = "caf\xe9.rio";
    QTest::newRow("placeholders in a name and a reason")
        << QString() << Message([] { return RunTexts::resultFileNotWritten("a%2b%1.rio", "no %1 here"); })
        << QByteArray("duzodi: cannot write result file 'a%2b%1.rio': no %1 here");
    QTest::newRow("placeholders in a name and a reason, French")
        << u"fr"_s << Message([] { return RunTexts::resultFileNotWritten("a%2b%1.rio", "no %1 here"); })
        << u"duzodi : impossible d'écrire le fichier de résultats 'a%2b%1.rio' : no %1 here"_s.toLocal8Bit();
    QTest::newRow("a name that is no UTF-8")
        << QString() << Message([latin] { return RunTexts::longLineNotSpooled(latin, "No space left on device"); })
        << "duzodi: a long line for result file '" + latin
            + "' is dropped: it cannot be spooled: No space left on device";
    QTest::newRow("a name that is no UTF-8, French")
        << u"fr"_s << Message([latin] { return RunTexts::longLineUnended(latin, QByteArray()); })
        << u"duzodi : une longue ligne pour le fichier de résultats '"_s.toLocal8Bit() + latin
            + u"' est abandonnée : sa connexion s'est terminée avant son saut de ligne"_s.toLocal8Bit();
    const Message summary = [latin] {
        return RunTexts::incompleteTrace({ RunTexts::lostLines(3, { RunTexts::lostLinesInFile(2, latin),
                                                                    RunTexts::lostLinesInFile(1, "x%1.tdf") }),
                                           RunTexts::lostStatusRecords(1, "%2.log") });
    };
    QTest::newRow("the summary's parts in parts")
        << QString() << summary
        << "duzodi: incomplete trace: lines lost: 3 (2 in '" + latin
            + "', 1 in 'x%1.tdf'); status records not written: 1 to '%2.log'";
    QTest::newRow("the summary's parts in parts, French")
        << u"fr"_s << summary
        << u"duzodi : trace incomplète : lignes perdues : 3 (2 dans '"_s.toLocal8Bit() + latin
            + u"', 1 dans 'x%1.tdf'); rapports d'état non écrits : 1 dans '%2.log'"_s.toLocal8Bit();
    QTest::newRow("a delimiter that is a percent sign")
        << QString() << Message([] { return RunTexts::clientOutsideBlocks(1, false, '%'); })
        << QByteArray("duzodi: a client sent 1 byte outside any block, which was ignored; blocks begin and end with "
                      "the delimiter, ASCII % (37)");
    QTest::newRow("a delimiter that is no character, French")
        << u"fr"_s << Message([] { return RunTexts::clientOutsideBlocks(2, true, 10); })
        << u"duzodi : un client a envoyé 2 octets hors de tout bloc, octets ignorés, et s'est arrêté au milieu "
           "d'une ligne sans son saut de ligne, ligne abandonnée ; les blocs commencent et finissent par le "
           "délimiteur, octet 10"_s.toLocal8Bit();
}

void TestRunTexts::namesAreBytes()
{
    QFETCH(QString, language);
    QFETCH(Message, message);
    QFETCH(QByteArray, expected);
    QTranslator translator;
    if (!language.isEmpty()) {
        QVERIFY(translator.load(u"duzodi_"_s + language, QStringLiteral(DUZODI_LOCALE_DIR)));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    QCOMPARE(message(), expected);
}

QTEST_GUILESS_MAIN(TestRunTexts)
#include "tst_runtexts.moc"
