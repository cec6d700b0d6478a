// A program of the product's kind, built against the installed QAUtil
// package only.
#include <qafileutil.h>
#include <qainstall.h>

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

// Raised by expect() and by the cast check in main(), and turned into the exit status at the end.
static int failures = 0;

// A mismatch is counted and printed but does not stop the run, so one run reports every value that
// differs.
static void expect(const char *what, const QString &actual, const QString &expected)
{
    if (actual == expected)
        return;
    ++failures;
    std::fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", what, qPrintable(actual), qPrintable(expected));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    // The environment is fixed before the first QAInstall call: the directories expected below
    // begin with this value, whatever the caller's environment held.
    qputenv("ZIVOVIVI", "/opt/product");
    qunsetenv("VIZADOVED");
    const QString sep = QDir::separator();
    expect("installDir", QAInstall::installDir(app.arguments().at(0)), QStringLiteral("/opt/product"));
    expect("pixmapDir", QAInstall::pixmapDir(app.arguments().at(0)),
           QStringLiteral("/opt/product") + sep + QLatin1String("lib") + sep + QLatin1String("pixmap"));
    expect("localeSubDir", QAInstall::localeSubDir(), QStringLiteral("lib") + sep + QLatin1String("locale"));

    QAInstall install;
    expect("className", QString::fromLatin1(install.metaObject()->className()), QStringLiteral("QAInstall"));
    // Comparing addresses also catches a cast that succeeds but yields another object.
    if (qobject_cast<QAInstall *>(install.qObject()) != &install) {
        ++failures;
        std::fprintf(stderr, "qobject_cast to QAInstall failed\n");
    }

    // From /a/b the way to /a/c is one step up and then down into c, which gives ../c.
    expect("absPathToRelative",
           QAFileUtil::absPathToRelative(sep + QLatin1String("a") + sep + QLatin1String("b"),
                                         sep + QLatin1String("a") + sep + QLatin1String("c")),
           QStringLiteral("..") + sep + QLatin1String("c"));
    // The space and the colon each become one underscore.
    expect("generateFilename", QAFileUtil::generateFilename(QStringLiteral("a b:c")), QStringLiteral("a_b_c"));

    QString perl;
    QTextStream stream(&perl);
    QAFileUtil::perlString(stream, "v", QStringLiteral("it's"));
    stream.flush();
    expect("perlString", perl, QStringLiteral("$v='it\\'s';\n"));

    if (failures == 0)
        std::printf("qautil_outside: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
