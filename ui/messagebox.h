#pragma once

#include <QString>

// Message boxes titled with the window caption. Without a display that a
// person can see (offscreen or minimal platform) the texts go to the
// standard streams instead.

bool isHeadless();

// Shows the real boxes even where nobody can see them, so that tests of the
// boxes can read and close them. The receiver itself never calls it.
void setBoxesShown(bool shown);

[[noreturn]] void fatalError(const QString &text);
void showInformation(const QString &text);
void showUsage(bool exitAfter);
void showSplitNotice();

// A status-line text: headless, it is also written to standard output.
void announceStatus(const QString &text);
