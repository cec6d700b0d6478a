#pragma once

#include <QStringList>

class QCoreApplication;

// Picks the offscreen platform when no display is there and no platform
// was chosen, so the receiver runs on servers without a display.
void chooseDefaultPlatform(int argc, char **argv);

// Gives Qt its per-user runtime folder when the session has none.
void provideRuntimeDir();

// Installs the translation file of each prefix for the current locale from
// $ZIVOVIVI/lib/locale; ends the process when that directory is not there.
void loadTranslations(QCoreApplication &app, const QStringList &prefixes);
