/*
 * Turns audio-layer data into display text: fixed-size device name fields become UTF-8 strings,
 * and error codes become the layer's own message.
 */
#include "shared/AudioText.h"

#include <cstring>

QString DeviceNameText(const char* field, std::size_t size) {
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}

QString AudioErrorText(MMRESULT code) {
    char text[MAXERRORLENGTH] = {};
    waveOutGetErrorTextA(code, text, sizeof text);
    // An empty lookup would show a blank reason, so the numeric code is shown instead.
    if (text[0] == '\0')
        return QStringLiteral("The sound system gave no reason (error code %1).").arg(code);
    return QString::fromUtf8(text);
}
