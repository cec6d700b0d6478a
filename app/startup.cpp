#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
[[noreturn]] void startupError(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    std::exit(1);
}
}

void loadTranslations(QCoreApplication &app, const QStringList &prefixes)
{
    const QString install = QString::fromLocal8Bit(qgetenv("ZIVOVIVI"));
    if (install.isEmpty())
        startupError(QStringLiteral("Fatal Error: please setup ZIVOVIVI environment variable.\n"));
    const QString localeDir = install + QDir::separator() + QLatin1String("lib") + QDir::separator()
        + QLatin1String("locale");
    if (!QFileInfo(localeDir).isDir())
        startupError(QStringLiteral("Fatal Error: directory doesn't exist '%1'\n").arg(localeDir));
    const QString locale = QLocale::system().name();
    for (const QString &prefix : prefixes) {
        auto *translator = new QTranslator(&app);
        if (translator->load(prefix + locale, localeDir))
            QCoreApplication::installTranslator(translator);
    }
}
