/*
 * Checks which file names fileExistsForLocale tries and which one it returns. The search reports
 * its arguments and each candidate as a warning. A test announces exactly the warnings its row
 * lists, and since init makes other warnings failures, a candidate too many fails the test just
 * like one that is missing. The last candidate of a row is also the expected result, unless the
 * row says that nothing is found.
 */
#include "qautiltestsupport.h"

#include <qafileutil.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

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
    void localeModifier_data();
    void localeModifier();

private:
    // Both guards are made anew for each row, so that a row starts from the directory and
    // environment the program was started with.
    std::unique_ptr<CurrentDirGuard> currentDir;
    std::unique_ptr<EnvironmentGuard> environment;
};

void TestQAFileUtilLocale::initTestCase()
{
    // The tables spell out names with fr_CA. Under another locale nearly every row would fail, so
    // a failure here keeps QtTest from running them at all.
    QCOMPARE(QLocale::system().name(), u"fr_CA"_s);
}

void TestQAFileUtilLocale::init()
{
    currentDir = std::make_unique<CurrentDirGuard>();
    // The list type is written out because make_unique cannot deduce it from braces alone.
    environment = std::make_unique<EnvironmentGuard>(std::initializer_list<const char *>{ "LC_ALL", "LC_MESSAGES",
                                                                                          "LANG" });
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

void TestQAFileUtilLocale::cleanup()
{
    environment.reset();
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

    // A name without a directory part counts as lying in the dot directory, which is why /./
    // stands between the directory and the file name. Rows take the beginning of this list up to
    // the file that exists: mid(0, 2) means that fr_CA was tried in vain and fr was found.
    const QStringList allOfHelp{ u"@/./help_fr_CA.html"_s, u"@/./help_fr.html"_s, u"@/./help_f.html"_s,
                                 u"@/./help.html"_s };

    QTest::newRow("full locale name found first")
            << QStringList{} << QStringList{ u"help_fr_CA.html"_s, u"help.html"_s } << "help.html" << false << "@"
            << allOfHelp.mid(0, 1) << true;
    QTest::newRow("language only")
            << QStringList{} << QStringList{ u"help_fr.html"_s, u"help.html"_s } << "help.html" << false << "@"
            << allOfHelp.mid(0, 2) << true;
    QTest::newRow("shortened by one character")
            << QStringList{} << QStringList{ u"help_f.html"_s } << "help.html" << false << "@" << allOfHelp.mid(0, 3)
            << true;
    QTest::newRow("plain file after every locale name")
            << QStringList{} << QStringList{ u"help.html"_s } << "help.html" << false << "@" << allOfHelp << true;
    QTest::newRow("nothing exists: null") << QStringList{} << QStringList{} << "help.html" << false << "@"
                                          << allOfHelp << false;
    QTest::newRow("name with its own directory part")
            << QStringList{ u"doc"_s } << QStringList{ u"doc/help_fr.html"_s } << "doc/help.html" << false << "@"
            << QStringList{ u"@/doc/help_fr_CA.html"_s, u"@/doc/help_fr.html"_s } << true;
    QTest::newRow("name without a dot has no suffix")
            << QStringList{} << QStringList{ u"README"_s } << "README" << false << "@"
            << QStringList{ u"@/./README_fr_CA"_s, u"@/./README_fr"_s, u"@/./README_f"_s, u"@/./README"_s } << true;
    // The locale name goes before the last dot: a.b.html is split into a.b and html, giving
    // a.b_fr.html.
    QTest::newRow("only the last extension is the suffix")
            << QStringList{} << QStringList{ u"a.b_fr.html"_s } << "a.b.html" << false << "@"
            << QStringList{ u"@/./a.b_fr_CA.html"_s, u"@/./a.b_fr.html"_s } << true;
    // The final dot is dropped along with the empty suffix, so the candidate is notes_fr and not
    // notes_fr with a dot.
    QTest::newRow("trailing dot gives no suffix")
            << QStringList{} << QStringList{ u"notes_fr"_s } << "notes." << false << "@"
            << QStringList{ u"@/./notes_fr_CA"_s, u"@/./notes_fr"_s } << true;
    // An empty directory is not the same as a null one: it is put in front as it is, and the path
    // then starts at the root. The null directory in the next row stands for the current
    // directory.
    QTest::newRow("empty directory: stem begins with the separator")
            << QStringList{} << QStringList{} << "help.html" << false << ""
            << QStringList{ u"/./help_fr_CA.html"_s, u"/./help_fr.html"_s, u"/./help_f.html"_s, u"/./help.html"_s }
            << false;
    QTest::newRow("null directory: the current one")
            << QStringList{} << QStringList{ u"help_fr.html"_s } << "help.html" << true << QString()
            << allOfHelp.mid(0, 2) << true;
    QTest::newRow("null directory, relative name with a directory part")
            << QStringList{ u"doc"_s } << QStringList{ u"doc/help_fr.html"_s } << "doc/help.html" << true << QString()
            << QStringList{ u"@/doc/help_fr_CA.html"_s, u"@/doc/help_fr.html"_s } << true;
    // The directory part of an absolute name is used by itself, without the current directory in
    // front.
    QTest::newRow("null directory, absolute name")
            << QStringList{ u"doc"_s } << QStringList{ u"doc/help.html"_s } << "@/doc/help.html" << true << QString()
            << QStringList{ u"@/doc/help_fr_CA.html"_s, u"@/doc/help_fr.html"_s, u"@/doc/help_f.html"_s,
                            u"@/doc/help.html"_s }
            << true;
    QTest::newRow("a directory counts as existing")
            << QStringList{ u"help_fr.html"_s } << QStringList{} << "help.html" << false << "@"
            << allOfHelp.mid(0, 2) << true;
    // An existing directory is not split into path and file name. The candidates carry neither a
    // directory nor the dot part, and are found because the test has made the temporary directory
    // the current one.
    QTest::newRow("name that is an existing directory is the stem")
            << QStringList{ u"manual"_s, u"manual_fr"_s } << QStringList{} << "manual" << false << "@"
            << QStringList{ u"manual_fr_CA"_s, u"manual_fr"_s } << true;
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
    // The rows with a null directory and the one with the bare name manual depend on this.
    QVERIFY(QDir::setCurrent(temp.path()));

    const QString nameArgument = expand(name, temp.path());
    const QString directoryArgument = directoryIsNull ? QString() : expand(directory, temp.path());
    // Makes sure that the row with an empty directory really passes an empty string and not a null
    // one, since the search treats them differently.
    QCOMPARE(directoryArgument.isNull(), directoryIsNull);

    QTest::ignoreMessage(QtWarningMsg, (QLatin1String("search for = ") + nameArgument).toLocal8Bit().constData());
    QTest::ignoreMessage(QtWarningMsg, (QLatin1String("helpDir = ") + directoryArgument).toLocal8Bit().constData());
    QStringList expandedCandidates;
    for (const QString &candidate : candidates) {
        expandedCandidates.append(expand(candidate, temp.path()));
        // The candidate is announced in the same expanded form in which the result is compared
        // later.
        QTest::ignoreMessage(QtWarningMsg,
                             (QLatin1String("helpFile = ") + expandedCandidates.last()).toLocal8Bit().constData());
    }

    const QString result = QAFileUtil::fileExistsForLocale(nameArgument, directoryArgument);
    if (found)
        QCOMPARE(result, expandedCandidates.last());
    else
        QVERIFY2(result.isNull(), qPrintable(result));
}

// The locale object knows no modifier: it comes from the environment, from
// the first of LC_ALL, LC_MESSAGES and LANG that is not empty, and the name
// with it is tried first.
void TestQAFileUtilLocale::localeModifier_data()
{
    QTest::addColumn<QString>("lcAll"); // null: unset
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("candidates"); // every candidate tried, in order, in the directory
    QTest::addColumn<bool>("found");             // the last candidate exists

    // The modified name comes before the four forms of the other table. A row whose variables give
    // no modifier starts at index 1.
    const QStringList allForms{ u"help_fr_CA@euro.html"_s, u"help_fr_CA.html"_s, u"help_fr.html"_s,
                                u"help_f.html"_s, u"help.html"_s };
    // A null string makes setEnvironment unset the variable, while an empty literal sets it to an
    // empty value.
    const QString none;

    QTest::newRow("LC_ALL: the modified name first")
            << u"fr_CA.UTF-8@euro"_s << none << u"fr_CA.UTF-8"_s
            << QStringList{ u"help_fr_CA@euro.html"_s, u"help_fr_CA.html"_s } << allForms.mid(0, 1) << true;
    QTest::newRow("then the forms without it")
            << u"fr_CA.UTF-8@euro"_s << none << none << QStringList{ u"help_fr.html"_s } << allForms.mid(0, 3)
            << true;
    QTest::newRow("nothing exists: every form, then null")
            << u"fr_CA@euro"_s << none << none << QStringList{} << allForms << false;
    // An empty LC_ALL is passed over as if it were unset, so the modifier comes from LC_MESSAGES.
    // The file with it does not exist, and the search ends at the second form.
    QTest::newRow("LC_MESSAGES when LC_ALL is empty")
            << u""_s << u"fr_CA.UTF-8@euro"_s << u"fr_CA.UTF-8"_s << QStringList{ u"help_fr_CA.html"_s }
            << allForms.mid(0, 2) << true;
    QTest::newRow("LANG when the others are unset")
            << none << none << u"fr_CA.UTF-8@euro"_s << QStringList{ u"help_fr_CA@euro.html"_s }
            << allForms.mid(0, 1) << true;
    // LC_ALL is not empty and so settles the matter, although it has no modifier. The file with
    // @euro exists but is not even tried.
    QTest::newRow("the first one set decides, even without a modifier")
            << u"fr_CA.UTF-8"_s << u"fr_CA@euro"_s << u"fr_CA@euro"_s
            << QStringList{ u"help_fr_CA@euro.html"_s, u"help_fr_CA.html"_s } << allForms.mid(1, 1) << true;
    // With nothing after the at sign no extra candidate arises, in particular none that ends in a
    // bare at sign.
    QTest::newRow("an empty modifier is none")
            << u"fr_CA.UTF-8@"_s << none << none << QStringList{ u"help_fr_CA.html"_s } << allForms.mid(1, 1)
            << true;
}

void TestQAFileUtilLocale::localeModifier()
{
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QStringList, files);
    QFETCH(QStringList, candidates);
    QFETCH(bool, found);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(makeTree(temp.path(), {}, files));
    QVERIFY(QDir::setCurrent(temp.path()));
    // All three variables are set or unset in every row, so that none inherited from outside takes
    // part. The guard made in init puts them back.
    setEnvironment("LC_ALL", lcAll);
    setEnvironment("LC_MESSAGES", lcMessages);
    setEnvironment("LANG", lang);

    const QString name = u"help.html"_s;
    const QString directory = native(temp.path());
    QTest::ignoreMessage(QtWarningMsg, (QLatin1String("search for = ") + name).toLocal8Bit().constData());
    QTest::ignoreMessage(QtWarningMsg, (QLatin1String("helpDir = ") + directory).toLocal8Bit().constData());
    QStringList expandedCandidates;
    for (const QString &candidate : candidates) {
        // expand() cannot be used here: it would replace the at sign of the modifier with the
        // temporary directory.
        expandedCandidates.append(native(temp.path() + u"/./"_s + candidate));
        QTest::ignoreMessage(QtWarningMsg,
                             (QLatin1String("helpFile = ") + expandedCandidates.last()).toLocal8Bit().constData());
    }

    const QString result = QAFileUtil::fileExistsForLocale(name, directory);
    if (found)
        QCOMPARE(result, expandedCandidates.last());
    else
        QVERIFY2(result.isNull(), qPrintable(result));
}

// The class is declared in this source file, so the generated moc code is included right after the
// main function.
QTEST_GUILESS_MAIN(TestQAFileUtilLocale)
#include "tst_qafileutil_locale.moc"
