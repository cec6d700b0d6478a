#include "qafileutil.h"

#include "qaplatform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTextStream>

#include <fstream>

namespace {

// Last number handed out by generateTempFilename(); 0 until the first call.
int tempFilenameCounter = 0;

QChar separator()
{
    return QDir::separator();
}

// The system locale's name with the modifier of the environment's locale
// ("de_DE@euro" for LANG=de_DE.UTF-8@euro), which QLocale leaves out. The
// modifier comes from the first of LC_ALL, LC_MESSAGES and LANG that is not
// empty, as the C library's message lookup takes it.
QString localeNameWithModifier()
{
    const QString name = QLocale::system().name();
    QByteArray value;
    for (const char *variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        value = qgetenv(variable);
        if (!value.isEmpty())
            break;
    }
    const qsizetype at = value.indexOf('@');
    if (name.isEmpty() || at < 0 || at + 1 == value.size())
        return name;
    return name + QLatin1Char('@') + QString::fromLocal8Bit(value.mid(at + 1));
}

QStringList splitPath(const QString &path)
{
    return path.split(separator(), Qt::SkipEmptyParts);
}

QString nonNullEmpty()
{
    return QString(QLatin1String(""));
}

// The short form when the system delivers one, else null.
QString shortForm(const QString &nativePath)
{
    constexpr unsigned long capacity = 4096;
    char area[capacity];
    const QByteArray local = nativePath.toLocal8Bit();
    const unsigned long length = QAPlatform::shortPathName(local.constData(), area, capacity);
    if (length == 0 || length >= capacity)
        return QString();
    return QString::fromLocal8Bit(area, static_cast<qsizetype>(length));
}

// Names of the entries of directory (the current one when empty), by name
// without regard to case; hidden and system entries are not listed.
QStringList listNames(const QString &directory, QDir::Filters filters)
{
    QDir dir(directory.isEmpty() ? QStringLiteral(".") : directory);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    return dir.entryList(filters | QDir::NoDotAndDotDot);
}

bool isExistingFile(const QFileInfo &info)
{
    return info.exists() && !info.isDir();
}

} // namespace

// ---- Path text

QString QAFileUtil::cleanDirPath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

void QAFileUtil::pathToStringList(const QString &path, QStringList &parts)
{
    parts = splitPath(path);
}

QString QAFileUtil::absPathToRelative(const QString &base, const QString &target)
{
    const QStringList baseParts = splitPath(base);
    const QStringList targetParts = splitPath(target);

    if (baseParts.value(0).toUpper() != targetParts.value(0).toUpper())
        return target;

    qsizetype common = 0;
    while (common < baseParts.size() && common < targetParts.size()
           && baseParts.at(common).toUpper() == targetParts.at(common).toUpper())
        ++common;

    QString tail;
    for (qsizetype i = common; i < targetParts.size(); ++i)
        tail += separator() + targetParts.at(i);

    if (common == baseParts.size())
        return QLatin1Char('.') + tail;

    QStringList up;
    for (qsizetype i = common; i < baseParts.size(); ++i)
        up.append(QStringLiteral(".."));
    return up.join(separator()) + tail;
}

QString QAFileUtil::generateFilename(const QString &name)
{
    static const QRegularExpression unsafe(QStringLiteral("[/+*?~|,:\"'` ]"));
    QString result = name;
    return result.replace(unsafe, QStringLiteral("_"));
}

QString QAFileUtil::generateTempFilename(const char *prefix)
{
    ++tempFilenameCounter;
    if (tempFilenameCounter > 10)
        tempFilenameCounter = 1;
    const QString result = QString::fromLatin1(prefix ? prefix : "") + QString::number(tempFilenameCounter);
    // The warning channel carries text: a name outside ASCII reaches it whole
    // whatever the local 8-bit encoding (the ANSI code page on Windows).
    qWarning("temp filename = %s", qUtf8Printable(result));
    return result;
}

QString QAFileUtil::perlDirPath(const QString &path)
{
    if (path.isEmpty())
        return nonNullEmpty();
    QString result = path;
    return result.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

void QAFileUtil::perlPath(QTextStream &stream, const char *variable, const QString &path)
{
    const QString quoted = perlDirPath(path).replace(QLatin1Char('\''), QLatin1String("\\'"));
    stream << '$' << (variable ? variable : "") << "='" << quoted << "';\n";
}

void QAFileUtil::perlString(QTextStream &stream, const char *variable, const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('\''), QLatin1String("\\'"));
    stream << '$' << (variable ? variable : "") << "='" << quoted << "';\n";
}

// ---- Short and long path names

QString QAFileUtil::shortPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const QString result = shortForm(native);
    return result.isNull() ? native : result;
}

QString QAFileUtil::longPath(const QString &path)
{
    if (!path.contains(QLatin1Char('~')))
        return cleanDirPath(path);

    static const QRegularExpression directoryAlias(
            QRegularExpression::anchoredPattern(QStringLiteral(".*~\\d+")),
            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression fileAlias(
            QRegularExpression::anchoredPattern(QStringLiteral(".*~\\d+\\..*")),
            QRegularExpression::DotMatchesEverythingOption);

    // A candidate is the long name behind an alias when the system's short
    // form of it ends with the alias as a whole last part (a long name such
    // as ABzAB~1 is its own short form, and is no alias AB~1); with no short
    // form there is no match.
    const auto confirms = [](const QString &candidatePath, const QString &alias) {
        const QString form = shortForm(QDir::toNativeSeparators(candidatePath));
        return !form.isNull() && (form == alias || form.endsWith(separator() + alias));
    };

    QString rest = cleanDirPath(path);
    QString fileName;
    if (isExistingFile(QFileInfo(rest))) {
        const qsizetype last = rest.lastIndexOf(separator());
        fileName = rest.mid(last + 1);
        if (last < 0)
            rest.clear(); // a bare name lies in the current directory
        else if (last == 0)
            rest = QString(separator()); // a file in the root
        else
            rest.truncate(last);
    }

    // Leading "..", "." and separators are copied as they are, up to the
    // last separator of that run, or all of it when nothing else follows.
    QString result;
    qsizetype lead = 0;
    qsizetype leadEnd = 0;
    while (lead < rest.size() && (rest.at(lead) == QLatin1Char('.') || rest.at(lead) == separator())) {
        if (rest.at(lead) == separator())
            leadEnd = lead + 1;
        ++lead;
    }
    if (lead == rest.size())
        leadEnd = lead;
    result = rest.left(leadEnd);
    rest.remove(0, leadEnd);
    if (!result.isEmpty() && !result.endsWith(separator()) && !fileName.isEmpty())
        result += separator(); // a file below a run of dots such as ".."

    while (!rest.isEmpty()) {
        QString part;
        const qsizetype next = rest.indexOf(separator(), 1);
        if (next > 0) {
            part = rest.left(next);
            rest.remove(0, next + 1);
        } else {
            part = rest;
            rest.clear();
        }

        QString found = part;
        if (directoryAlias.match(part).hasMatch()) {
            const QString stem = part.left(part.indexOf(QLatin1Char('~')));
            const QStringList names = listNames(result, QDir::Dirs);
            for (const QString &name : names) {
                if (name.startsWith(stem, Qt::CaseInsensitive) && confirms(result + name, part)) {
                    found = name;
                    break;
                }
            }
        }
        result += found + separator();
    }

    if (!fileName.isEmpty()) {
        QString found = fileName;
        if (fileAlias.match(fileName).hasMatch()) {
            const QString stem = fileName.left(fileName.indexOf(QLatin1Char('~')));
            const QString extension = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')));
            const QRegularExpression wildcard(
                    QRegularExpression::wildcardToRegularExpression(
                            stem + QLatin1Char('*') + extension,
                            QRegularExpression::UnanchoredWildcardConversion),
                    QRegularExpression::CaseInsensitiveOption);
            const QStringList names = listNames(result, QDir::Files);
            for (const QString &name : names) {
                if (wildcard.match(name).hasMatch() && confirms(result + name, fileName)) {
                    found = name;
                    break;
                }
            }
        }
        result += found;
    }
    return result;
}

// ---- File search and locale lookup

QString QAFileUtil::findInPath(const QString &name)
{
    const QFileInfo here(name);
    if (isExistingFile(here))
        return QDir::toNativeSeparators(here.absolutePath());

    if (!qEnvironmentVariableIsSet("PATH"))
        return QString();
    const QString searchPath = QString::fromLocal8Bit(qgetenv("PATH"));

    // Entries are used as they stand; an empty one leaves just the separator.
    const QStringList entries = searchPath.isEmpty()
            ? QStringList()
            : searchPath.split(QDir::listSeparator(), Qt::KeepEmptyParts);
    for (const QString &entry : entries) {
        const QFileInfo candidate(entry + separator() + name);
        if (isExistingFile(candidate))
            return QDir::toNativeSeparators(candidate.absolutePath());
    }

    qWarning("FATAL ERROR: unable to find directory of binary\n");
    return QString();
}

QString QAFileUtil::fileExistsForLocale(const QString &name, const QString &directory)
{
    qWarning("search for = %s", name.toLatin1().constData());
    qWarning("helpDir = %s", qUtf8Printable(directory));

    QString locale = localeNameWithModifier();

    const qsizetype lastSeparator = name.lastIndexOf(separator());
    const QString directoryPart = lastSeparator < 0 ? QStringLiteral(".") : name.left(lastSeparator);
    const QString fileName = name.mid(lastSeparator + 1);
    const qsizetype lastDot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString baseName = lastDot < 0 ? fileName : fileName.left(lastDot);
    const QString extension = lastDot < 0 ? QString() : fileName.mid(lastDot + 1);

    QString stem;
    if (QFileInfo(name).isDir()) {
        stem = name;
    } else if (directory.isNull() && QDir::isAbsolutePath(name)) {
        // An absolute name needs no directory in front of it.
        stem = directoryPart + separator() + baseName;
    } else {
        // A null directory stands for the current one.
        const QString base = directory.isNull() ? QDir::toNativeSeparators(QDir::currentPath()) : directory;
        stem = base + separator() + directoryPart + separator() + baseName;
    }
    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;

    for (;;) {
        const QString candidate = locale.isEmpty() ? stem + suffix : stem + QLatin1Char('_') + locale + suffix;
        qWarning("helpFile = %s", candidate.toLatin1().constData());
        if (QFile::exists(candidate))
            return candidate;

        if (locale.contains(QLatin1Char('@')))
            locale.truncate(locale.indexOf(QLatin1Char('@')));
        else if (locale.contains(QLatin1Char('_')))
            locale.truncate(locale.indexOf(QLatin1Char('_')));
        else if (locale.isEmpty())
            return QString();
        else
            locale.chop(1);
    }
}

QStringList QAFileUtil::matchWildcard(const QString &pattern)
{
    const qsizetype lastSeparator = pattern.lastIndexOf(separator());
    const QString directoryPart = lastSeparator < 0 ? QStringLiteral(".") : pattern.left(lastSeparator);
    const QString fileName = pattern.mid(lastSeparator + 1);

    QDir dir(directoryPart);
    dir.setNameFilters(QDir::nameFiltersFromString(fileName));
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    const QStringList names = dir.entryList(QDir::AllEntries);
    QStringList result;
    if (names.isEmpty())
        result.append(pattern);
    for (const QString &name : names) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString path = directoryPart + separator() + name;
        if (isExistingFile(QFileInfo(path)))
            result.append(path);
    }
    for (qsizetype i = 0; i < result.size(); ++i)
        qWarning("file[%d] = %s", int(i), qUtf8Printable(result.at(i)));
    return result;
}

// ---- File and directory operations

bool QAFileUtil::copyFile(const QString &source, const QString &destination)
{
    std::ifstream in(source.toLocal8Bit().constData(), std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    std::ofstream out(destination.toLocal8Bit().constData(),
                      std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;

    // A copy that could not be read or written whole is no copy.
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        if (!out.write(buffer, in.gcount()))
            break;
    }
    const bool readAll = in.eof() && !in.bad();
    in.close();
    out.close();
    return readAll && !out.fail();
}

bool QAFileUtil::mkdir(const QString &path)
{
    const QStringList parts = splitPath(path);

    // An absolute path keeps its leading separators.
    QString accumulated;
    for (qsizetype i = 0; i < path.size() && path.at(i) == separator(); ++i)
        accumulated += separator();

    for (const QString &part : parts) {
        accumulated += part;
        if (!QDir(accumulated).exists()) {
            if (!QDir().mkdir(QFileInfo(accumulated).absoluteFilePath()))
                return false;
        }
        accumulated += separator();
    }
    return true;
}

bool QAFileUtil::removeDirectory(const QString &directory)
{
    // A link is not the directory it points to: the link goes, as with
    // "rm -r", and what it points to stays.
    if (QFileInfo(directory).isSymLink())
        return QAPlatform::unlinkFile(QFile::encodeName(directory).constData()) == 0;

    QDir dir(directory);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString entryPath = entry.absoluteFilePath();
        if (entry.isDir() && !entry.isSymLink()) {
            if (!removeDirectory(entryPath)) {
                qWarning("Unable to delete directory: %s", qUtf8Printable(entryPath));
                return false;
            }
        } else if (QAPlatform::unlinkFile(entryPath.toLocal8Bit().constData()) != 0) {
            qWarning("Unable to delete file: %s", qUtf8Printable(entryPath));
            return false;
        }
    }
    return QDir().rmdir(QFileInfo(directory).absoluteFilePath());
}

std::FILE *QAFileUtil::fopen(const QString &name, const char *mode)
{
    if (name.isEmpty())
        return nullptr;
    const QString wideMode = QString::fromLatin1(mode ? mode : "");
    return QAPlatform::openStreamWide(reinterpret_cast<const char16_t *>(name.utf16()),
                                      reinterpret_cast<const char16_t *>(wideMode.utf16()));
}

int QAFileUtil::open(const QString &name, int flags)
{
    return QAPlatform::openWide(reinterpret_cast<const char16_t *>(name.utf16()), flags, 0);
}
