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

// The installation tree this program lies in, when there is one: the
// nearest folder above it that holds lib/locale (bin/duzodi on Linux,
// bin\intel\win32\duzodi.exe on Windows). Null when there is none.
QString ownInstallation()
{
    QDir dir(QCoreApplication::applicationDirPath());
    for (int up = 0; up < 3 && dir.cdUp(); ++up) {
        if (QFileInfo(dir.filePath(QStringLiteral("lib/locale"))).isDir())
            return QDir::toNativeSeparators(dir.absolutePath());
    }
    return QString();
}

// The line after either start-up error: what value ZIVOVIVI takes.
QString installationHint()
{
    const QString own = ownInstallation();
    if (own.isEmpty())
        return QStringLiteral("Set ZIVOVIVI to the receiver's installation folder, the one that holds lib%1locale.\n")
            .arg(QDir::separator());
    return QStringLiteral("Set ZIVOVIVI to the receiver's installation folder, the one that holds lib%1locale: "
                          "here ZIVOVIVI=%2\n")
        .arg(QDir::separator())
        .arg(own);
}
}

void loadTranslations(QCoreApplication &app, const QStringList &prefixes, bool boxWhereNoConsole,
                      bool installationOptional)
{
    const QString install = QString::fromLocal8Bit(qgetenv("ZIVOVIVI"));
    if (install.isEmpty()) {
        if (installationOptional)
            return;
        startupError(QStringLiteral("Fatal Error: please setup ZIVOVIVI environment variable.\n") + installationHint(),
                     boxWhereNoConsole);
    }
    const QString localeDir = install + QDir::separator() + QLatin1String("lib") + QDir::separator()
        + QLatin1String("locale");
    if (!QFileInfo(localeDir).isDir()) {
        if (installationOptional)
            return;
        startupError(QStringLiteral("Fatal Error: directory doesn't exist '%1'\n").arg(localeDir) + installationHint(),
                     boxWhereNoConsole);
    }
    const QString locale = QLocale::system().name();
    for (const QString &prefix : prefixes) {
        auto *translator = new QTranslator(&app);
        if (translator->load(prefix + locale, localeDir))
            QCoreApplication::installTranslator(translator);
    }
}
