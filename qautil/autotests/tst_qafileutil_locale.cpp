#include "qautiltestsupport.h"

#include <qafileutil.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// CTest runs this program with the locale fr_CA, so the candidates are
// tried with "fr_CA", "fr", "f" and then without a locale name.
class TestQAFileUtilLocale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileExistsForLocale_data();
    void fileExistsForLocale();

private:
    std::unique_ptr<CurrentDirGuard> currentDir;
};

void TestQAFileUtilLocale::initTestCase()
{
    QCOMPARE(QLocale::system().name(), QStringLiteral("fr_CA"));
}

void TestQAFileUtilLocale::init()
{
    currentDir = std::make_unique<CurrentDirGuard>();
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void TestQAFileUtilLocale::cleanup()
{
    currentDir.reset();
}

void TestQAFileUtilLocale::fileExistsForLocale_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("directoryIsNull");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QStringList>("candidates"); // every candidate tried, in order
    QTest::addColumn<bool>("found");             // the last candidate exists

    const QStringList allOfHelp{ QStringLiteral("@/./help_fr_CA.html"), QStringLiteral("@/./help_fr.html"), QStringLiteral("@/./help_f.html"), QStringLiteral("@/./help.html") };

    QTest::newRow("full locale name found first")
            << QStringList{} << QStringList{ QStringLiteral("help_fr_CA.html"), QStringLiteral("help.html") } << "help.html" << false << "@"
            << allOfHelp.mid(0, 1) << true;
    QTest::newRow("language only")
            << QStringList{} << QStringList{ QStringLiteral("help_fr.html"), QStringLiteral("help.html") } << "help.html" << false << "@"
            << allOfHelp.mid(0, 2) << true;
    QTest::newRow("shortened by one character")
            << QStringList{} << QStringList{ QStringLiteral("help_f.html") } << "help.html" << false << "@" << allOfHelp.mid(0, 3)
            << true;
    QTest::newRow("plain file after every locale name")
            << QStringList{} << QStringList{ QStringLiteral("help.html") } << "help.html" << false << "@" << allOfHelp << true;
    QTest::newRow("nothing exists: null") << QStringList{} << QStringList{} << "help.html" << false << "@"
                                          << allOfHelp << false;
    QTest::newRow("name with its own directory part")
            << QStringList{ QStringLiteral("doc") } << QStringList{ QStringLiteral("doc/help_fr.html") } << "doc/help.html" << false << "@"
            << QStringList{ QStringLiteral("@/doc/help_fr_CA.html"), QStringLiteral("@/doc/help_fr.html") } << true;
    QTest::newRow("name without a dot has no suffix")
            << QStringList{} << QStringList{ QStringLiteral("README") } << "README" << false << "@"
            << QStringList{ QStringLiteral("@/./README_fr_CA"), QStringLiteral("@/./README_fr"), QStringLiteral("@/./README_f"), QStringLiteral("@/./README") } << true;
    QTest::newRow("only the last extension is the suffix")
            << QStringList{} << QStringList{ QStringLiteral("a.b_fr.html") } << "a.b.html" << false << "@"
            << QStringList{ QStringLiteral("@/./a.b_fr_CA.html"), QStringLiteral("@/./a.b_fr.html") } << true;
    QTest::newRow("trailing dot gives no suffix")
            << QStringList{} << QStringList{ QStringLiteral("notes_fr") } << "notes." << false << "@"
            << QStringList{ QStringLiteral("@/./notes_fr_CA"), QStringLiteral("@/./notes_fr") } << true;
    QTest::newRow("empty directory: stem begins with the separator")
            << QStringList{} << QStringList{} << "help.html" << false << ""
            << QStringList{ QStringLiteral("/./help_fr_CA.html"), QStringLiteral("/./help_fr.html"), QStringLiteral("/./help_f.html"), QStringLiteral("/./help.html") } << false;
    QTest::newRow("null directory: the current one")
            << QStringList{} << QStringList{ QStringLiteral("help_fr.html") } << "help.html" << true << QString()
            << allOfHelp.mid(0, 2) << true;
    QTest::newRow("null directory, relative name with a directory part")
            << QStringList{ QStringLiteral("doc") } << QStringList{ QStringLiteral("doc/help_fr.html") } << "doc/help.html" << true << QString()
            << QStringList{ QStringLiteral("@/doc/help_fr_CA.html"), QStringLiteral("@/doc/help_fr.html") } << true;
    QTest::newRow("null directory, absolute name")
            << QStringList{ QStringLiteral("doc") } << QStringList{ QStringLiteral("doc/help.html") } << "@/doc/help.html" << true << QString()
            << QStringList{ QStringLiteral("@/doc/help_fr_CA.html"), QStringLiteral("@/doc/help_fr.html"), QStringLiteral("@/doc/help_f.html"), QStringLiteral("@/doc/help.html") }
            << true;
    QTest::newRow("a directory counts as existing")
            << QStringList{ QStringLiteral("help_fr.html") } << QStringList{} << "help.html" << false << "@"
            << allOfHelp.mid(0, 2) << true;
    QTest::newRow("name that is an existing directory is the stem")
            << QStringList{ QStringLiteral("manual"), QStringLiteral("manual_fr") } << QStringList{} << "manual" << false << "@"
            << QStringList{ QStringLiteral("manual_fr_CA"), QStringLiteral("manual_fr") } << true;
}

void TestQAFileUtilLocale::fileExistsForLocale()
{
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(QString, name);
    QFETCH(bool, directoryIsNull);
    QFETCH(QString, directory);
    QFETCH(QStringList, candidates);
    QFETCH(bool, found);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(makeTree(temp.path(), directories, files));
    QVERIFY(QDir::setCurrent(temp.path()));

    const QString nameArgument = expand(name, temp.path());
    const QString directoryArgument = directoryIsNull ? QString() : expand(directory, temp.path());
    QCOMPARE(directoryArgument.isNull(), directoryIsNull);

    QTest::ignoreMessage(QtWarningMsg, (QLatin1String("search for = ") + nameArgument).toLocal8Bit().constData());
    QTest::ignoreMessage(QtWarningMsg, (QLatin1String("helpDir = ") + directoryArgument).toLocal8Bit().constData());
    QStringList expandedCandidates;
    for (const QString &candidate : candidates) {
        expandedCandidates.append(expand(candidate, temp.path()));
        QTest::ignoreMessage(QtWarningMsg, (QLatin1String("helpFile = ") + expandedCandidates.last()).toLocal8Bit().constData());
    }

    const QString result = QAFileUtil::fileExistsForLocale(nameArgument, directoryArgument);
    if (found)
        QCOMPARE(result, expandedCandidates.last());
    else
        QVERIFY2(result.isNull(), qPrintable(result));
}

QTEST_GUILESS_MAIN(TestQAFileUtilLocale)
#include "tst_qafileutil_locale.moc"
