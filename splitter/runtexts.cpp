#include "runtexts.h"

#include <QCoreApplication>
#include <QString>

#include <initializer_list>

namespace {
// The translated template in the local 8-bit encoding, each %1 to %9 taken
// by its argument in one pass: what an argument brings in is never read as
// a placeholder, and its bytes are never decoded.
QByteArray fill(const QString &translated, std::initializer_list<QByteArray> args = {})
{
    const QByteArray form = translated.toLocal8Bit();
    qsizetype size = form.size();
    for (const QByteArray &arg : args)
        size += arg.size();
    QByteArray text;
    text.reserve(size);
    for (qsizetype i = 0; i < form.size(); ++i) {
        const char ch = form.at(i);
        if (ch == '%' && i + 1 < form.size()) {
            const int index = form.at(i + 1) - '1';
            if (index >= 0 && index < 9 && std::size_t(index) < args.size()) {
                text += args.begin()[index];
                ++i;
                continue;
            }
        }
        text += ch;
    }
    return text;
}

QByteArray delimiterName(unsigned char delimiter)
{
    if (delimiter > 32 && delimiter < 127)
        return fill(QCoreApplication::translate("DUZODI", "ASCII %1 (%2)",
                                                "How a printable delimiter is named: %1 is the character, %2 "
                                                "its decimal value"),
                    { QByteArray(1, char(delimiter)), QByteArray::number(delimiter) });
    return fill(QCoreApplication::translate("DUZODI", "byte %1",
                                            "How a delimiter that is no printable character is named: %1 is "
                                            "its decimal value"),
                { QByteArray::number(delimiter) });
}
}

namespace RunTexts {

QByteArray resultFileNotWritten(const QByteArray &file, const QByteArray &reason)
{
    return fill(QCoreApplication::translate("DUZODI", "duzodi: cannot write result file '%1': %2",
                                            "%1 is a file name; %2 the system's reason"),
                { file, reason });
}

QByteArray statusFileNotWritten(const QByteArray &file, const QByteArray &reason)
{
    return fill(QCoreApplication::translate("DUZODI", "duzodi: cannot write status file '%1': %2",
                                            "%1 is a file name; %2 the system's reason"),
                { file, reason });
}

QByteArray longLineNotSpooled(const QByteArray &file, const QByteArray &reason)
{
    if (reason.isEmpty())
        return fill(QCoreApplication::translate("DUZODI",
                                                "duzodi: a long line for result file '%1' is dropped: it cannot be "
                                                "spooled",
                                                "A line too long to be held in memory goes to a temporary file "
                                                "first; %1 is a file name"),
                    { file });
    return fill(QCoreApplication::translate("DUZODI",
                                            "duzodi: a long line for result file '%1' is dropped: it cannot be "
                                            "spooled: %2",
                                            "A line too long to be held in memory goes to a temporary file first; "
                                            "%1 is a file name; %2 the system's reason"),
                { file, reason });
}

QByteArray longLineUnended(const QByteArray &file, const QByteArray &reason)
{
    if (reason.isEmpty())
        return fill(QCoreApplication::translate("DUZODI",
                                                "duzodi: a long line for result file '%1' is dropped: its "
                                                "connection ended before its line feed",
                                                "%1 is a file name"),
                    { file });
    return fill(QCoreApplication::translate("DUZODI",
                                            "duzodi: a long line for result file '%1' is dropped: its connection "
                                            "ended before its line feed: %2",
                                            "%1 is a file name; %2 the system's reason"),
                { file, reason });
}

QByteArray clientOutsideBlocks(qint64 outsideBytes, bool unfinishedLine, unsigned char delimiter)
{
    const QByteArray count = QByteArray::number(outsideBytes);
    const QByteArray name = delimiterName(delimiter);
    if (outsideBytes <= 0) {
        return fill(QCoreApplication::translate("DUZODI",
                                                "duzodi: a client ended inside a line without its line feed, which "
                                                "was dropped; blocks begin and end with the delimiter, %1",
                                                "Said when a connection ends; %1 names the delimiter byte, as "
                                                "\"ASCII ^ (94)\" or \"byte 10\""),
                    { name });
    }
    if (!unfinishedLine) {
        return fill(outsideBytes == 1
                        ? QCoreApplication::translate("DUZODI",
                                                      "duzodi: a client sent %1 byte outside any block, which was "
                                                      "ignored; blocks begin and end with the delimiter, %2",
                                                      "Said when a connection ends; %1 is 1; %2 names the delimiter "
                                                      "byte, as \"ASCII ^ (94)\" or \"byte 10\"")
                        : QCoreApplication::translate("DUZODI",
                                                      "duzodi: a client sent %1 bytes outside any block, which were "
                                                      "ignored; blocks begin and end with the delimiter, %2",
                                                      "Said when a connection ends; %1 is a number of bytes, 2 or "
                                                      "more; %2 names the delimiter byte, as \"ASCII ^ (94)\" or "
                                                      "\"byte 10\""),
                    { count, name });
    }
    return fill(outsideBytes == 1
                    ? QCoreApplication::translate("DUZODI",
                                                  "duzodi: a client sent %1 byte outside any block, which was "
                                                  "ignored, and ended inside a line without its line feed, which "
                                                  "was dropped; blocks begin and end with the delimiter, %2",
                                                  "Said when a connection ends; %1 is 1; %2 names the delimiter "
                                                  "byte, as \"ASCII ^ (94)\" or \"byte 10\"")
                    : QCoreApplication::translate("DUZODI",
                                                  "duzodi: a client sent %1 bytes outside any block, which were "
                                                  "ignored, and ended inside a line without its line feed, which "
                                                  "was dropped; blocks begin and end with the delimiter, %2",
                                                  "Said when a connection ends; %1 is a number of bytes, 2 or more; "
                                                  "%2 names the delimiter byte, as \"ASCII ^ (94)\" or \"byte 10\""),
                { count, name });
}

QByteArray tailLineFeedAdded(const QByteArray &file)
{
    return fill(QCoreApplication::translate("DUZODI",
                                            "duzodi: result file '%1' did not end with a line feed: one is added "
                                            "before this run's lines",
                                            "At a run's first open of a result file; %1 is a file name"),
                { file });
}

QByteArray tailLineFeedNotAdded(const QByteArray &file, const QByteArray &reason)
{
    return fill(QCoreApplication::translate("DUZODI",
                                            "duzodi: result file '%1' ends inside a line, and no line feed can be "
                                            "added: %2",
                                            "At a run's first open of a result file; %1 is a file name; %2 the "
                                            "system's reason"),
                { file, reason });
}

QByteArray incompleteTrace(const QByteArrayList &parts)
{
    return fill(QCoreApplication::translate("DUZODI", "duzodi: incomplete trace: %1",
                                            "%1 lists what was lost, parts separated by semicolons"),
                { parts.join("; ") });
}

QByteArray lostLines(qint64 lines, const QByteArrayList &files)
{
    return fill(QCoreApplication::translate("DUZODI", "lines lost: %1 (%2)",
                                            "%1 is the number of lines; %2 lists the files, each with its lost lines"),
                { QByteArray::number(lines), files.join(", ") });
}

QByteArray lostLinesInFile(qint64 lines, const QByteArray &file)
{
    return fill(QCoreApplication::translate("DUZODI", "%1 in '%2'", "%1 is a number of lines; %2 a file name"),
                { QByteArray::number(lines), file });
}

QByteArray lostStatusRecords(qint64 records, const QByteArray &file)
{
    return fill(QCoreApplication::translate("DUZODI", "status records not written: %1 to '%2'",
                                            "%1 is a number of records; %2 a file name"),
                { QByteArray::number(records), file });
}

// Kept once made: when memory has run out, a copy of it needs none.
QByteArray outOfMemory()
{
    static const QByteArray text = fill(QCoreApplication::translate(
        "DUZODI", "duzodi: out of memory, a client is disconnected", "Said when memory for a client's bytes runs out"));
    return text;
}

QByteArray clientDisconnected(const QByteArray &what)
{
    return fill(QCoreApplication::translate("DUZODI", "duzodi: a client is disconnected: %1",
                                            "The receiver failed while taking a client's bytes; %1 says how"),
                { what });
}

QByteArray internalError(const QByteArray &what)
{
    if (what.isEmpty())
        return fill(QCoreApplication::translate("DUZODI", "duzodi: an internal error was caught and the receiver "
                                                          "goes on",
                                                "A failure inside the receiver that ended nothing"));
    return fill(QCoreApplication::translate("DUZODI",
                                            "duzodi: an internal error was caught and the receiver goes on: %1",
                                            "A failure inside the receiver that ended nothing; %1 says what it was"),
                { what });
}

QByteArray messagesDropped(quint64 count)
{
    // Translated once: the writer of standard error tells this up to the
    // end of the process, when the translators may be gone.
    static const QString form = QCoreApplication::translate(
        "DUZODI", "duzodi: %1 more messages were dropped: standard error took no output",
        "Said on standard error once it takes output again; %1 is a number of messages");
    return fill(form, { QByteArray::number(count) });
}

void prepare()
{
    outOfMemory();
    messagesDropped(0);
}

} // namespace RunTexts
