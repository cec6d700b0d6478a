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

    const QStringList allOfHelp{ "@/./help_fr_CA.html", "@/./help_fr.html", "@/./help_f.html", "@/./help.html" };

    QTest::newRow("full locale name found first")
            << QStringList{} << QStringList{ "help_fr_CA.html", "help.html" } << "help.html" << false << "@"
            << allOfHelp.mid(0, 1) << true;
    QTest::newRow("language only")
            << QStringList{} << QStringList{ "help_fr.html", "help.html" } << "help.html" << false << "@"
            << allOfHelp.mid(0, 2) << true;
    QTest::newRow("shortened by one character")
            << QStringList{} << QStringList{ "help_f.html" } << "help.html" << false << "@" << allOfHelp.mid(0, 3)
            << true;
    QTest::newRow("plain file after every locale name")
            << QStringList{} << QStringList{ "help.html" } << "help.html" << false << "@" << allOfHelp << true;
    QTest::newRow("nothing exists: null") << QStringList{} << QStringList{} << "help.html" << false << "@"
                                          << allOfHelp << false;
    QTest::newRow("name with its own directory part")
            << QStringList{ "doc" } << QStringList{ "doc/help_fr.html" } << "doc/help.html" << false << "@"
            << QStringList{ "@/doc/help_fr_CA.html", "@/doc/help_fr.html" } << true;
    QTest::newRow("name without a dot has no suffix")
            << QStringList{} << QStringList{ "README" } << "README" << false << "@"
            << QStringList{ "@/./README_fr_CA", "@/./README_fr", "@/./README_f", "@/./README" } << true;
    QTest::newRow("only the last extension is the suffix")
            << QStringList{} << QStringList{ "a.b_fr.html" } << "a.b.html" << false << "@"
            << QStringList{ "@/./a.b_fr_CA.html", "@/./a.b_fr.html" } << true;
    QTest::newRow("trailing dot gives no suffix")
            << QStringList{} << QStringList{ "notes_fr" } << "notes." << false << "@"
            << QStringList{ "@/./notes_fr_CA", "@/./notes_fr" } << true;
    QTest::newRow("empty directory: stem begins with the separator")
            << QStringList{} << QStringList{} << "help.html" << false << ""
            << QStringList{ "/./help_fr_CA.html", "/./help_fr.html", "/./help_f.html", "/./help.html" } << false;
    QTest::newRow("null directory: the current one")
            << QStringList{} << QStringList{ "help_fr.html" } << "help.html" << true << QString()
            << allOfHelp.mid(0, 2) << true;
    QTest::newRow("null directory, relative name with a directory part")
            << QStringList{ "doc" } << QStringList{ "doc/help_fr.html" } << "doc/help.html" << true << QString()
            << QStringList{ "@/doc/help_fr_CA.html", "@/doc/help_fr.html" } << true;
    QTest::newRow("null directory, absolute name")
            << QStringList{ "doc" } << QStringList{ "doc/help.html" } << "@/doc/help.html" << true << QString()
            << QStringList{ "@/doc/help_fr_CA.html", "@/doc/help_fr.html", "@/doc/help_f.html", "@/doc/help.html" }
            << true;
    QTest::newRow("a directory counts as existing")
            << QStringList{ "help_fr.html" } << QStringList{} << "help.html" << false << "@"
            << allOfHelp.mid(0, 2) << true;
    QTest::newRow("name that is an existing directory is the stem")
            << QStringList{ "manual", "manual_fr" } << QStringList{} << "manual" << false << "@"
            << QStringList{ "manual_fr_CA", "manual_fr" } << true;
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

    QTest::ignoreMessage(QtWarningMsg, ("search for = " + nameArgument).toLocal8Bit().constData());
    QTest::ignoreMessage(QtWarningMsg, ("helpDir = " + directoryArgument).toLocal8Bit().constData());
    QStringList expandedCandidates;
    for (const QString &candidate : candidates) {
        expandedCandidates.append(expand(candidate, temp.path()));
        QTest::ignoreMessage(QtWarningMsg, ("helpFile = " + expandedCandidates.last()).toLocal8Bit().constData());
    }

    const QString result = QAFileUtil::fileExistsForLocale(nameArgument, directoryArgument);
    if (found)
        QCOMPARE(result, expandedCandidates.last());
    else
        QVERIFY2(result.isNull(), qPrintable(result));
}

QTEST_GUILESS_MAIN(TestQAFileUtilLocale)
#include "tst_qafileutil_locale.moc"
