#include "startup.h"

#include "console.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The message goes to standard error; where that reaches nobody (a Windows
// program started from Explorer) it is also shown in a box with the title of
// every other box of the receiver, unless the receiver is headless
// (offscreen, minimal): as for every other message, nobody would close it.
[[noreturn]] void startupError(const QString &text, bool boxWhereNoConsole)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    initToolName();
    QString line = text;
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    if (boxWhereNoConsole)
        showWhereNoConsole(windowCaption(), line);
    std::exit(1);
}
}

void loadTranslations(QCoreApplication &app, const QStringList &prefixes, bool boxWhereNoConsole)
{
    const QString install = QString::fromLocal8Bit(qgetenv("ZIVOVIVI"));
    if (install.isEmpty())
        startupError(QStringLiteral("Fatal Error: please setup ZIVOVIVI environment variable.\n"), boxWhereNoConsole);
    const QString localeDir = install + QDir::separator() + QLatin1String("lib") + QDir::separator()
        + QLatin1String("locale");
    if (!QFileInfo(localeDir).isDir())
        startupError(QStringLiteral("Fatal Error: directory doesn't exist '%1'\n").arg(localeDir), boxWhereNoConsole);
    const QString locale = QLocale::system().name();
    for (const QString &prefix : prefixes) {
        auto *translator = new QTranslator(&app);
        if (translator->load(prefix + locale, localeDir))
            QCoreApplication::installTranslator(translator);
    }
}
