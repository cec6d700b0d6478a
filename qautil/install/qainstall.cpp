/*
 * Builds the product's directory paths by joining text onto an environment value, without checking
 * that the results exist. Two roots feed everything: installDir() carries the library, example,
 * doc, plugin and target paths, while binaryDir() prefers the other variable and carries the
 * binary paths. The fixed parts come from the librarySubDir() family, so full and relative forms
 * stay in step. The environment is read again on each call, except that localeDir() keeps its
 * first answer. pluginsDirList() and applicationData() also touch the file system, the latter
 * creating directories.
 */
#include "qainstall.h"

#include "qafileutil.h"
#include "qaplatform.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Filled by the first localeDir() call and kept for the rest of the process.
QString localeDirCache;

QString separator()
{
    return QString(QDir::separator());
}

// An environment value in the local 8-bit encoding; null when the variable
// is not set, empty (not null) when it is set to nothing.
QString environmentValue(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return QString();
    const QString value = QString::fromLocal8Bit(qgetenv(name));
    // Callers pick their fallback with isNull(), so a variable set to nothing must still count as
    // an answer: with "ZIVOVIVI" set to nothing, installDir() returns an empty string and does not
    // consult "VIZADOVED".
    return value.isNull() ? QString(QLatin1String("")) : value;
}

// Begins with its own separator, so it is appended straight to the base. Its three parts match the
// three cdUp() calls in binarySubDir(); change both together.
const QLatin1String binarySuffix("\\bin\\intel\\win32");

} // namespace

QAInstall::QAInstall(QObject *parent)
    : QObject(parent)
{
}

QAInstall::~QAInstall() = default;

QObject *QAInstall::qObject()
{
    return this;
}

QString QAInstall::trUtf8(const char *sourceText, const char *disambiguation, int n)
{
    return tr(sourceText, disambiguation, n);
}

QString QAInstall::installDir(const QString &)
{
    const QString primary = environmentValue("ZIVOVIVI");
    if (!primary.isNull())
        return primary;
    return environmentValue("VIZADOVED");
}

QString QAInstall::binaryDir(const QString &argv0)
{
    // Serves the trace alone. Upper case comes first so that one comparison covers any spelling:
    // "tool.exe" becomes "TOOL.EXE" and "tool" becomes "TOOL.EXE" too.
    QString program = argv0.toUpper();
    if (QFileInfo(program).suffix() != QLatin1String("EXE"))
        program += QLatin1String(".EXE");

    // Deliberately the opposite order of installDir().
    QString base = environmentValue("VIZADOVED");
    if (base.isNull())
        base = environmentValue("ZIVOVIVI");
    // Must come before the suffix is appended, since null plus the suffix would be a non-null
    // string.
    if (base.isNull())
        return QString();

    const QString result = base + binarySuffix;
    qWarning("argv0 = %s\nbinaryDir = %s", qUtf8Printable(program),
             qUtf8Printable(result));
    return result;
}

QString QAInstall::binarySubDir(const QString &argv0)
{
    QDir dir(binaryDir(argv0));
    const QString full = dir.absolutePath();
    // A cdUp() that fails leaves dir where it was, so the results need no check.
    dir.cdUp();
    dir.cdUp();
    dir.cdUp();
    const QString ancestor = dir.absolutePath();
    // Below the root, the cut would otherwise lie past the end of full, and mid() would give null
    // instead of empty.
    if (full == ancestor)
        return QString(QLatin1String(""));
    // The root ("/", "C:/") already ends with its separator.
    const qsizetype cut = ancestor.endsWith(QLatin1Char('/')) ? ancestor.size() : ancestor.size() + 1;
    // On Windows, with full "C:/p/bin/intel/win32" and ancestor "C:/p", cut is 5 and the result is
    // "bin\intel\win32".
    return QDir::toNativeSeparators(full.mid(cut));
}

QString QAInstall::libraryDir(const QString &argv0)
{
    return installDir(argv0) + separator() + librarySubDir();
}

QString QAInstall::librarySubDir()
{
    return QStringLiteral("lib");
}

QString QAInstall::localeDir(const QString &argv0)
{
    // The stored text ends in "locale" and so is never empty once filled, which lets it serve as
    // its own flag. No lock is taken: the first call must not overlap another.
    if (localeDirCache.isEmpty())
        localeDirCache = libraryDir(argv0) + separator() + QLatin1String("locale");
    return localeDirCache;
}

QString QAInstall::localeSubDir()
{
    return librarySubDir() + separator() + QLatin1String("locale");
}

QString QAInstall::pixmapDir(const QString &argv0)
{
    return libraryDir(argv0) + separator() + QLatin1String("pixmap");
}

QString QAInstall::pixmapSubDir()
{
    return librarySubDir() + separator() + QLatin1String("pixmap");
}

QString QAInstall::scriptsDir(const QString &argv0)
{
    return libraryDir(argv0) + separator() + QLatin1String("scripts");
}

QString QAInstall::scriptsSubDir()
{
    return librarySubDir() + separator() + QLatin1String("scripts");
}

QString QAInstall::syntaxDir(const QString &argv0)
{
    return libraryDir(argv0) + separator() + QLatin1String("syntax");
}

QString QAInstall::syntaxSubDir()
{
    return librarySubDir() + separator() + QLatin1String("syntax");
}

QString QAInstall::toolsDir(const QString &argv0)
{
    return libraryDir(argv0) + separator() + QLatin1String("tools");
}

QString QAInstall::toolsSubDir()
{
    return librarySubDir() + separator() + QLatin1String("tools");
}

QString QAInstall::perlDir(const QString &argv0)
{
    return libraryDir(argv0) + separator() + QLatin1String("perl");
}

QString QAInstall::exampleDir(const QString &argv0)
{
    return installDir(argv0) + separator() + exampleSubDir();
}

QString QAInstall::exampleSubDir()
{
    return QStringLiteral("examples");
}

QString QAInstall::helpDir(const QString &argv0)
{
    return installDir(argv0) + separator() + QLatin1String("doc");
}

QString QAInstall::pluginsDir(const QString &argv0)
{
    return installDir(argv0) + separator() + QLatin1String("plugins");
}

QString QAInstall::targetDir(const QString &argv0)
{
    return installDir(argv0) + separator() + QLatin1String("targets");
}

QStringList QAInstall::pluginsDirList(const QString &argv0)
{
    const QString plugins = pluginsDir(argv0);
    QDir dir(plugins);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    QStringList result;
    const QStringList entries = dir.entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        // QDir::Dirs without NoDotAndDotDot lists these two as well.
        if (entry == QLatin1String(".") || entry == QLatin1String(".."))
            continue;
        const QString path = plugins + separator() + entry;
        result.append(path);
        qWarning("--List pluginsDir = %s", qUtf8Printable(path));
    }
    return result;
}

QString QAInstall::temporaryDir()
{
    constexpr unsigned long capacity = 2048;
    char buffer[capacity];
    const unsigned long length = QAPlatform::temporaryPath(capacity, buffer);
    // The length must leave room for the terminator, so 2047 is the longest accepted; 0 or
    // anything from 2048 up moves on to "TEMP".
    if (length > 0 && length < capacity)
        return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));

    const QString fromEnvironment = environmentValue("TEMP");
    if (!fromEnvironment.isNull())
        return fromEnvironment;
    return QDir::currentPath();
}

QStringList QAInstall::perlCommand(const QString &argv0)
{
    // With both variables set, the two elements lie under different roots: the interpreter below
    // "VIZADOVED", the -I directory below "ZIVOVIVI".
    return {
        binaryDir(argv0) + separator() + QLatin1String("Ruzururuz.exe"),
        QLatin1String("-I") + QAFileUtil::shortPath(perlDir(argv0)),
    };
}

QString QAInstall::applicationData(const QString &)
{
    QString base = environmentValue("APPDATA");
    if (base.isNull()) {
        // No roaming profile here: the XDG data home stands in for it.
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty())
            return QString();
        // Qt delivers "/" here, but QAFileUtil::mkdir() splits at the native separator only.
        base = QDir::toNativeSeparators(base);
    }

    const QString path = base + separator() + QLatin1String("KalpaWorks") + separator()
            + QLatin1String("8.2.0.1");
    // The result of mkdir() is dropped, so a caller about to write here must handle a missing
    // directory itself.
    if (!QDir(path).exists())
        QAFileUtil::mkdir(path);
    return path;
}
