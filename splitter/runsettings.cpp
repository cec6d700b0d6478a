#include "runsettings.h"

QString RunSettings::defaultResultFileName(int channel)
{
    static const RunSettings defaults;
    return channel >= 0 && channel < ChannelCount ? defaults.resultFileName[channel] : QString();
}
