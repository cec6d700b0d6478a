#pragma once

#include "report.h"

// The window's message boxes, titled with the window caption. Without a
// display that a person can see (offscreen or minimal platform) the texts go
// to the standard streams instead, as in the headless program (report.h).

bool isHeadless();

// Hands the window's boxes to fatalError, showInformation and announceStatus.
void installMessageBoxes();

// Shows the real boxes even where nobody can see them, so that tests of the
// boxes can read and close them. The receiver itself never calls it.
void setBoxesShown(bool shown);
