// The output level a slider position stands for, as the main window and the
// hearing check both set it. Ground floor: only the layer's codes.
#pragma once

#include "audio/codes.h"

namespace audio {

// Position p (0 to 15; others are held to that range) in every hexadecimal
// digit of both channels: 15 is full level (0xFFFF a channel), 0 silence.
DWORD levelFromSliderPosition(int position);

}  // namespace audio
