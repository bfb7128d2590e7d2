#include "audio/names.h"

#include <cstring>
#include <set>

namespace audio {

std::string cutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

void copyName(char* destination, std::size_t size, const std::string& text) {
    if (destination == nullptr || size == 0) return;
    const std::string fitted = cutUtf8(text, size - 1);
    std::memcpy(destination, fitted.data(), fitted.size());
    std::memset(destination + fitted.size(), 0, size - fitted.size());
}

void fitNames(std::vector<std::string>& names, std::size_t size) {
    if (size == 0) return;
    const std::size_t maxBytes = size - 1;
    for (auto& name : names) name = cutUtf8(name, maxBytes);
    std::set<std::string> taken;
    for (auto& name : names) {
        if (taken.insert(name).second) continue;
        const std::string base = name;
        // Bounded: in a field too small for any suffix the duplicate stays.
        for (std::size_t n = 2; n <= names.size() + 1; ++n) {
            const std::string suffix = " (" + std::to_string(n) + ")";
            std::string candidate =
                cutUtf8(base, maxBytes > suffix.size() ? maxBytes - suffix.size() : 0) + suffix;
            candidate = cutUtf8(candidate, maxBytes);
            if (taken.insert(candidate).second) {
                name = candidate;
                break;
            }
        }
    }
}

}  // namespace audio
