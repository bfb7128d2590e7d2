// Fitting names into the fixed-size fields the operations answer with.
// Ground floor: includes nothing of the audio layer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace audio {

// Cuts `text` to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string cutUtf8(const std::string& text, std::size_t maxBytes);

// Cuts `text` to fit a buffer of `size` bytes, terminator included, without
// splitting a UTF-8 character, and copies it there.
void copyName(char* destination, std::size_t size, const std::string& text);

// Cuts every name to fit a field of `size` bytes (terminator included) and
// makes names that would read the same distinct (" (2)", " (3)", ...), so a
// user can tell the entries of a list apart.
void fitNames(std::vector<std::string>& names, std::size_t size);

}  // namespace audio
