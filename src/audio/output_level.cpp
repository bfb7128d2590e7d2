/*
 * Turns a slider position into a level word with both channels set equally.
 */
#include "audio/output_level.h"

#include <algorithm>

namespace audio {

DWORD levelFromSliderPosition(int position) {
    // For example, position 10 gives 0xAAAA per channel, which is 0xAAAAAAAA in all.
    const DWORD channel = static_cast<DWORD>(std::clamp(position, 0, 15)) * 0x1111u;
    return channel | (channel << 16);
}

}  // namespace audio
