// Owning handles for libpulse objects: each reference is given back exactly
// once, when its handle goes, on every path. Only use them with the loop
// lock held (libpulse objects belong to the loop).
#pragma once

#include <pulse/pulseaudio.h>

#include "audio/handle.h"

namespace audio::pulse {

// A request to the server. Dropping the handle does not cancel the request:
// the server still carries it out (a cork, a flush); cancel first where a
// late answer must not arrive.
using Operation = Handle<pa_operation, &pa_operation_unref>;
using Proplist = Handle<pa_proplist, &pa_proplist_free>;
using StreamRef = Handle<pa_stream, &pa_stream_unref>;
using ContextRef = Handle<pa_context, &pa_context_unref>;

// Cancels a request whose answer has not come yet, so its callback never
// runs, and gives the reference back.
inline void cancel(Operation& operation) {
    if (!operation) return;
    if (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation.get());
    operation.reset();
}

}  // namespace audio::pulse
