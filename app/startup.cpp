#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

void chooseDefaultPlatform(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0
            || std::strncmp(argv[i], "-platform=", 10) == 0 || std::strncmp(argv[i], "--platform=", 11) == 0)
            return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

void provideRuntimeDir()
{
#ifdef _WIN32
    return; // Qt keeps no runtime folder on Windows
#else
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    // The folder Qt would fall back to, made here so Qt has nothing to warn
    // about on standard error, where only the receiver's own messages belong.
    const QString dir = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::getuid());
    if (QDir().mkpath(dir)) {
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (QFileInfo(dir).ownerId() == ::getuid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
    }
#endif
}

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
