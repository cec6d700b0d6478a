#pragma once

#include <QByteArray>
#include <QByteArrayList>

// What a run says on standard error while its clients stream, each text
// finished (without its line feed) for Diagnostics::say. The template is
// translated in context "DUZODI" and put in the local 8-bit encoding; file
// names and the system's reasons then go in as the bytes they are, never
// decoded, so a name that is no valid text comes out byte for byte. A
// template's %1 to %9 each take their argument wherever the translation puts
// them; a placeholder inside an argument is left as it is.
namespace RunTexts {

// A result file that took a write no more; reason is the system's.
QByteArray resultFileNotWritten(const QByteArray &file, const QByteArray &reason);
// A status file a record could not be appended to.
QByteArray statusFileNotWritten(const QByteArray &file, const QByteArray &reason);

// A long line dropped on its way to file, reason empty when there is none.
using LongLineText = QByteArray (*)(const QByteArray &file, const QByteArray &reason);
// Its spool could not be made or written.
QByteArray longLineNotSpooled(const QByteArray &file, const QByteArray &reason);
// Its connection ended before its line feed.
QByteArray longLineUnended(const QByteArray &file, const QByteArray &reason);

// A connection that ended having sent outsideBytes outside any block and,
// with unfinishedLine, inside a line; at least one of the two.
QByteArray clientOutsideBlocks(qint64 outsideBytes, bool unfinishedLine, unsigned char delimiter);

// A result file found ending inside a line at the run's first open: a line
// feed added before the run's lines, or not (reason: the system's).
QByteArray tailLineFeedAdded(const QByteArray &file);
QByteArray tailLineFeedNotAdded(const QByteArray &file, const QByteArray &reason);

// The end's summary of what a run lost, its parts joined by "; ".
QByteArray incompleteTrace(const QByteArrayList &parts);
// Lines lost in all, then per file (lostLinesInFile), joined by ", ".
QByteArray lostLines(qint64 lines, const QByteArrayList &files);
QByteArray lostLinesInFile(qint64 lines, const QByteArray &file);
QByteArray lostStatusRecords(qint64 records, const QByteArray &file);

// A client dropped because memory for its bytes could not be had.
QByteArray outOfMemory();
// A client dropped for another failure of the receiver's (what: its text).
QByteArray clientDisconnected(const QByteArray &what);
// A failure caught on a loop's thread, which goes on (what: its text).
QByteArray internalError(const QByteArray &what);

// How many messages standard error lost while it took no output.
QByteArray messagesDropped(quint64 count);

// Translates now what is said where translating is not to be done: by the
// writer of standard error, which may go on after the application object is
// gone, and when memory has run out. Diagnostics calls it as its writer starts.
void prepare();

} // namespace RunTexts
