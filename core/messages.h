#pragma once

#include <QString>
#include <QStringList>

// The receiver's texts, translated with their context and comment; the
// placeholders are filled after translation.

QString optionNotNumberText(const QString &option, const QString &word);
QString optionMissingArgumentText(const QString &option);
QString optionRepeatedText(const QString &option);
QString bindFailedText(int port);
QString fileNotFoundText(const QString &path);
QString pixmapConversionText();
QString usageText();
QString splitNoticeText();
QString readyTextTemplate();
QString connectedText();

// The receiver's own texts beyond the usage's: the options it adds, and
// what it says of words and files it could not take. What a run says of
// its lines, with file names as bytes, is in runtexts.h.
QString usageMoreText();
QString optionEmptyArgumentText(const QString &option);
QString portFileFailedText(const QString &path, const QString &reason);
QString notRegularFileText();
QString ignoredWordText(const QString &word);
QString optionNotAddressText(const QString &option, const QString &word);
// The second line of "Failed to bind to port %1": why.
QString portOutOfRangeText();
QString portInUseText();
QString portAccessText(int port);
QString addressNotAvailableText(const QString &address);
QString portInUseByConnectionText();

// What a run without a window tells on standard error: the live status
// line on a terminal, the summary at the end of each run (from the first
// client until the last has gone), how a signal ended the process; and
// the service manager's status line. lines lists files with their lines
// (linesInFileText), joined by ", ".
QString linesInFileText(const QString &file, qint64 lines);
QString progressText(int clients, const QString &lines, const QString &megabytesPerSecond);
QString runSummaryText(qint64 written, const QString &lines, qint64 lost, qint64 bytes, const QString &seconds);
QString endedBySignalText(const QString &signal, qint64 written);
QString serviceStatusText(int clients, qint64 written);
// A row's tooltip in the window: its file and the lines written into it.
QString rowToolTipText(const QString &file, qint64 lines);
