// Texts the audio layer hands the windows, as the windows show them.
#pragma once

#include <QString>
#include <cstddef>

#include "audio/audio.h"

// A name field of a capability structure: UTF-8 up to its terminator or the
// end of the field.
QString DeviceNameText(const char* field, std::size_t size);

// The audio layer's text for an error code.
QString AudioErrorText(MMRESULT code);
