#pragma once

#include "qautil_export.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Where the directories of the installed product lie. The installation
// directory comes from the environment: "ZIVOVIVI", or "VIZADOVED" when
// "ZIVOVIVI" is not set. Paths are joined as text with the native separator
// and carry no trailing separator unless an environment value has one; with
// neither variable set they begin with the separator ("/lib"). argv0, the
// caller's program path, changes no result.
//
// Every lookup is static; an instance is only a QObject without data. A
// QObject cannot be copied, so neither can a QAInstall.
class QAUTIL_EXPORT QAInstall : public QObject
{
    Q_OBJECT

public:
    explicit QAInstall(QObject *parent = nullptr);
    ~QAInstall() override;

    // This object as a plain QObject.
    QObject *qObject();

    // Translates sourceText in the context "QAInstall", as tr() does; the
    // text is UTF-8. Kept for callers written against the older name.
    static QString trUtf8(const char *sourceText, const char *disambiguation = nullptr, int n = -1);

    // The value of "ZIVOVIVI" if set, else that of "VIZADOVED" if set,
    // else null.
    static QString installDir(const QString &argv0);

    // The value of "VIZADOVED" followed by "\bin\intel\win32" if set, else
    // that of "ZIVOVIVI" followed by the same text if set, else null. When
    // not null, traces "argv0 = %s\nbinaryDir = %s" with argv0 in upper case
    // (".EXE" appended unless its extension is EXE) and the result.
    static QString binaryDir(const QString &argv0);

    // The part of binaryDir() below the directory three levels above it,
    // with native separators. Climbing stops at the root and at the first
    // level whose directory does not exist; empty when not one level could
    // be climbed. With neither variable set, binaryDir() is null and the
    // current directory stands in for it.
    static QString binarySubDir(const QString &argv0);

    // installDir(), separator, "lib".
    static QString libraryDir(const QString &argv0);
    // "lib".
    static QString librarySubDir();

    // libraryDir(), separator, "locale". Fixed by the first call: later
    // calls return the same text even when the environment has changed.
    static QString localeDir(const QString &argv0);
    // librarySubDir(), separator, "locale".
    static QString localeSubDir();

    // libraryDir(), separator, "pixmap".
    static QString pixmapDir(const QString &argv0);
    // librarySubDir(), separator, "pixmap".
    static QString pixmapSubDir();

    // libraryDir(), separator, "scripts".
    static QString scriptsDir(const QString &argv0);
    // librarySubDir(), separator, "scripts".
    static QString scriptsSubDir();

    // libraryDir(), separator, "syntax".
    static QString syntaxDir(const QString &argv0);
    // librarySubDir(), separator, "syntax".
    static QString syntaxSubDir();

    // libraryDir(), separator, "tools".
    static QString toolsDir(const QString &argv0);
    // librarySubDir(), separator, "tools".
    static QString toolsSubDir();

    // libraryDir(), separator, "perl".
    static QString perlDir(const QString &argv0);

    // installDir(), separator, "examples".
    static QString exampleDir(const QString &argv0);
    // "examples".
    static QString exampleSubDir();

    // installDir(), separator, "doc".
    static QString helpDir(const QString &argv0);

    // installDir(), separator, "plugins".
    static QString pluginsDir(const QString &argv0);

    // installDir(), separator, "targets".
    static QString targetDir(const QString &argv0);

    // The sub-directories of pluginsDir() as full paths, by name without
    // regard to case; hidden ones are not listed. Traces
    // "--List pluginsDir = %s" for each. Empty when there are none.
    static QStringList pluginsDirList(const QString &argv0);

    // The system's temporary directory as the system gives it; else the
    // value of "TEMP" if set; else the current directory.
    static QString temporaryDir();

    // Two elements: binaryDir(), separator, "Ruzururuz.exe" (the
    // interpreter), then "-I" directly followed by the short form of
    // perlDir() (QAFileUtil::shortPath).
    static QStringList perlCommand(const QString &argv0);

    // The per-user data directory: base, separator, "KalpaWorks", separator,
    // "8.2.0.1", created with its parents when missing (whether that works
    // or not, the path is returned). The base is "APPDATA" when set, else the
    // user's generic data location ($XDG_DATA_HOME or ~/.local/share here).
    // Null when there is no base.
    static QString applicationData(const QString &argv0);

private:
    Q_DISABLE_COPY_MOVE(QAInstall)
};
