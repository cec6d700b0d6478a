#include "qautiltestsupport.h"

#include <qainstall.h>

#include <QtTest>

// The locale directory is worked out once per process, so this program has
// a single case and nothing before it asks for the directory.
class TestQAInstallLocaleCache : public QObject
{
    Q_OBJECT

private slots:
    void firstCallFixesTheLocaleDirectory();
};

void TestQAInstallLocaleCache::firstCallFixesTheLocaleDirectory()
{
    EnvironmentGuard environment{ "ZIVOVIVI", "VIZADOVED" };
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    qunsetenv("VIZADOVED");
    const QString sep = QDir::separator();

    qputenv("ZIVOVIVI", "/opt/first");
    const QString first = QStringLiteral("/opt/first") + sep + QLatin1String("lib") + sep + QLatin1String("locale");
    QCOMPARE(QAInstall::localeDir(QStringLiteral("tool")), first);

    // The other lookups follow the environment; the locale directory does not.
    qputenv("ZIVOVIVI", "/opt/second");
    QCOMPARE(QAInstall::libraryDir(QStringLiteral("tool")), QStringLiteral("/opt/second") + sep + QLatin1String("lib"));
    QCOMPARE(QAInstall::localeDir(QStringLiteral("tool")), first);

    qunsetenv("ZIVOVIVI");
    QCOMPARE(QAInstall::localeDir(QStringLiteral("tool")), first);
}

QTEST_GUILESS_MAIN(TestQAInstallLocaleCache)
#include "tst_qainstall_localecache.moc"
