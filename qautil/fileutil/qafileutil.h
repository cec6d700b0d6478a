#pragma once

#include "qautil_export.h"

#include <QString>
#include <QStringList>

#include <cstdio>

class QTextStream;

// File and path helpers. Every member is static; paths are split and joined
// at the native separator (QDir::separator()) only, the other slash being an
// ordinary character. Failures show in the results alone: false, the null
// string, -1, or the input given back. Several members trace on the warning
// channel (qWarning), as told with each.
class QAUTIL_EXPORT QAFileUtil
{
public:
    // ---- Path text; none of these touches the file system.

    // The path cleaned (redundant separators, "." and resolvable ".." parts
    // removed), then with native separators.
    static QString cleanDirPath(const QString &path);

    // Replaces parts with the parts of path split at the native separator,
    // empty parts dropped: "/a//b/" gives a and b, "" and "/" give nothing.
    static void pathToStringList(const QString &path, QStringList &parts);

    // How to reach target from the directory base: "." followed by the
    // remaining parts when base is target or one of its ancestors, else as
    // many ".." as needed and then the remaining parts (base /a/b, target
    // /a/c/d gives ../c/d). Parts compare without regard to case; the
    // target's own parts keep theirs. When the first parts differ (another
    // drive, or one side has no parts), target comes back unchanged; when
    // neither has parts, the result is ".".
    static QString absPathToRelative(const QString &base, const QString &target);

    // name with each of / + * ? ~ | , : " ' ` and space replaced by "_".
    // Backslashes stay.
    static QString generateFilename(const QString &name);

    // prefix (Latin-1; null counts as empty) followed by a process-wide
    // counter that runs 1 to 10 and then starts again at 1. Creates no file.
    // Traces "temp filename = %s". The counter is not guarded against calls
    // from several threads.
    static QString generateTempFilename(const char *prefix);

    // path with every backslash doubled; empty (not null) for an empty path.
    static QString perlDirPath(const QString &path);

    // Writes the Perl line $variable='path'; with the path as perlDirPath()
    // gives it and single quotes escaped, so that Perl reads back path.
    static void perlPath(QTextStream &stream, const char *variable, const QString &path);

    // Writes the Perl line $variable='value'; with backslashes doubled and
    // single quotes escaped, so that Perl reads back value exactly.
    static void perlString(QTextStream &stream, const char *variable, const QString &value);

    // ---- Short and long path names.

    // The short (8.3) form of path as the system gives it; path with native
    // separators, not cleaned, when there is none (always so where the
    // system keeps no short names).
    static QString shortPath(const QString &path);

    // path cleaned with native separators, with each alias part (text, "~",
    // digits; for a file name also an extension) replaced by the name of the
    // first entry, in name order without regard to case, whose short form
    // ends with the alias. Paths without "~" are only cleaned; any other path
    // comes back ending with a separator unless it names an existing file.
    // Aliases that match nothing stay as written, as every alias does where
    // the system keeps no short names.
    static QString longPath(const QString &path);

    // ---- File search and locale lookup.

    // The absolute directory (native separators) of the file name: where it
    // is when it exists relative to the current directory, else the first
    // entry of the search path "PATH" that holds it. Null when "PATH" is not
    // set; null with the trace "FATAL ERROR: unable to find directory of
    // binary\n" when no entry holds it. No extension is added.
    static QString findInPath(const QString &name);

    // The first existing file or directory among the localised variants of
    // name. The stem is directory, separator, the name's own directory part
    // ("." when it has none), separator, its base name; a null directory
    // stands for the current one, or for nothing when name is absolute; a
    // name that is an existing directory is the stem itself. Candidates are
    // the stem with "_" and the system locale's name, with the modifier of
    // the first of LC_ALL, LC_MESSAGES and LANG that is not empty ("de_DE@euro"
    // for LANG=de_DE.UTF-8@euro), then with ever shorter forms of that name
    // (the "@" part dropped, then the "_" part, then one character at a
    // time), then the stem alone, each followed by "." and the name's last
    // extension when it has one. Null when none exists.
    // Traces "search for = %s" and "helpDir = %s", then "helpFile = %s" for
    // each candidate tried.
    static QString fileExistsForLocale(const QString &name, const QString &directory);

    // The existing files (not directories) that match the wildcard file
    // name of pattern (several wildcards separated by ";", or by spaces when
    // there is no ";") in its directory ("." when pattern has no directory
    // part), as directory, separator, name, in name order without regard to
    // case; hidden entries are not listed. When no entry matches at all (or
    // the directory is missing), the pattern alone; when only directories
    // match, an empty list. Traces "file[%d] = %s" for each element of the
    // result, the pattern given back included.
    static QStringList matchWildcard(const QString &pattern);

    // ---- File and directory operations.

    // Copies source to destination byte for byte (destination created or
    // truncated). True when both could be opened and every byte was written;
    // a source that cannot be opened leaves destination untouched.
    static bool copyFile(const QString &source, const QString &destination);

    // Creates path with its missing ancestors. True when every part exists
    // as a directory at the end (at once for an empty path); false at the
    // first part that cannot be created, keeping those made before it. An
    // absolute path is created at its place, a relative one below the
    // current directory.
    static bool mkdir(const QString &path);

    // Deletes directory and everything in it, links being deleted as links
    // and never followed. True when the directory itself is gone; false for
    // a missing directory or a plain file, which stays. A link passed as
    // directory is deleted itself, as "rm -r" does, and what it points to
    // stays: true when the link is gone. Stops at the first entry that cannot
    // be deleted, tracing "Unable to delete file: %s" for it and "Unable to
    // delete directory: %s" for each directory below directory that holds it
    // (absolute paths); when only directory itself cannot be removed, false
    // without trace. Hidden entries are not listed, so a directory holding
    // them stays.
    static bool removeDirectory(const QString &directory);

    // fopen() for any Unicode name; mode as for fopen. Null for an empty name.
    static std::FILE *fopen(const QString &name, const char *mode);

    // open() for any Unicode name with flags as given; a file it creates is
    // read-only. The descriptor, or -1.
    static int open(const QString &name, int flags);
};
