#pragma once

#include <QString>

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
