#pragma once

class QPixmap;

// Pictures built into the program as XPM data, so the icon, the light, the
// indicator and the bar cells never depend on files. Made by
// images/makeimages.py, which writes builtinimages.cpp.

// 32 x 32 window icon: a blue cog wheel with a caliper, clear surroundings.
extern const char *const programIconImage[];
// 15 x 15 opaque lamp, off.
extern const char *const lightOffImage[];
// 15 x 15 opaque lamp, lit green; same framing as lightOffImage.
extern const char *const lightOnImage[];
// 16 x 16 round badge with an exclamation mark, clear corners.
extern const char *const rejectImage[];
// 8 x 8 bar cell: 6 x 6 pixels of #484848 inside a one-pixel clear border.
extern const char *const segmentImage[];

// The main window's icon, made from programIconImage.
QPixmap programIcon();
