// The deleter of the backends' owning handles: a std::unique_ptr whose
// object is given back with a library's own close, free or unref call.
#pragma once

#include <memory>

namespace audio {

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* object) const {
        Release(object);
    }
};

template <typename T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace audio
