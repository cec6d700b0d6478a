#pragma once

#include <QString>

// How the receiver tells its user what happens. Without message boxes that a
// person can see, the texts go to the standard streams: fatal errors to
// standard error (then exit status 1), the usage and notices to standard
// output, and each status-line text as a line of standard output, written
// only when that cannot block. A program with a window hands its boxes over
// with setMessageBoxes; the headless program has none.

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // True when someone can see the boxes: fatal errors and notices are then
    // shown in them instead of on the standard streams.
    virtual bool shown() const = 0;
    // True when nobody can see the status line, whose texts then also go to
    // standard output.
    virtual bool statusLineUnseen() const = 0;
    // A critical box with the text; returns once it is closed.
    virtual void critical(const QString &text) = 0;
    // An information box with the text; returns once it is closed.
    virtual void information(const QString &text) = 0;
};

// The boxes from now on; nullptr for the standard streams alone.
void setMessageBoxes(MessageBoxes *boxes);

[[noreturn]] void fatalError(const QString &text);
void showInformation(const QString &text);
void showUsage(bool exitAfter);
void showSplitNotice();
// The program's name and version on standard output, then exit status 0.
[[noreturn]] void showVersion();

// A notice for standard error, boxes or not: what the user typed or what a
// run lost, said where a job's log keeps it.
void showWarning(const QString &text);
// The same for a text in the local 8-bit encoding already, written as it is.
void showWarning(const QByteArray &text);

// A status-line text: where nobody sees the status line, it is also written
// to standard output.
void announceStatus(const QString &text);
// True where nobody sees the status line (no window on a display).
bool statusLineUnseen();
