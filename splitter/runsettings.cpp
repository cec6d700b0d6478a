/*
 * Default names come from one shared, unmodified RunSettings; unknown channels give an empty
 * string.
 */
#include "runsettings.h"

QString RunSettings::defaultResultFileName(int channel)
{
    static const RunSettings defaults;
    return channel >= 0 && channel < ChannelCount ? QString::fromLatin1(defaults.resultFileName[channel]) : QString();
}
