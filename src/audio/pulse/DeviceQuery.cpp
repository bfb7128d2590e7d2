/*
 * Reads a snapshot of the server's devices, and optionally its streams, into a ServerView. fetch()
 * sends every request at once. Each callback appends to the view and decrements a shared pending
 * count, and one wait covers all of them. Afterwards any outstanding request is cancelled so none
 * can write into the stack-held Query. defaultFirst() reorders a device list so the named default
 * comes first.
 */
#include "audio/pulse/DeviceQuery.h"

#include <algorithm>

#include "audio/pulse/Handles.h"

namespace audio::pulse {

namespace {

// Falls back to the device name when the description is null or empty, and to an empty string when
// both are null.
std::string describe(const char* description, const char* name) {
    if (description && *description) return description;
    return name ? name : "";
}

// Gives "app: stream", just "app" when the stream has no name, or just the stream name when no
// application name is set.
std::string streamLabel(const pa_proplist* props, const char* name) {
    const char* application = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_NAME) : nullptr;
    std::string stream = name ? name : "";
    if (application && *application)
        return stream.empty() ? application : std::string(application) + ": " + stream;
    return stream;
}

}  // namespace

// stable_partition keeps the server's order for the rest. For example, [a, b, c] with preferred
// "b" gives [b, a, c]. With no match the list is unchanged, and duplicate names would all move
// forward.
std::vector<Device> defaultFirst(std::vector<Device> devices, const std::string& preferred) {
    std::stable_partition(devices.begin(), devices.end(),
                          [&](const Device& d) { return d.name == preferred; });
    return devices;
}

bool fetch(Connection& connection, ServerView& view, bool streams) {
    // Every callback reaches this through the userdata pointer. It lives on this stack frame,
    // which is why every operation is cancelled before returning.
    struct Query {
        Connection* connection;
        ServerView* view;
        int pending = 0;
        void done() {
            --pending;
            connection->signal();
        }
    } query{&connection, &view};
    pa_context* c = connection.context();
    std::vector<Operation> ops;

    // The server-info callback runs once, with info null on failure. Both paths count the request
    // as done.
    ops.emplace_back(pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* info, void* q) {
            auto* query = static_cast<Query*>(q);
            if (info) {
                query->view->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                query->view->defaultSource =
                    info->default_source_name ? info->default_source_name : "";
            }
            query->done();
        },
        &query));
    ops.emplace_back(pa_context_get_sink_info_list(
        c,
        [](pa_context*, const pa_sink_info* i, int eol, void* q) {
            auto* query = static_cast<Query*>(q);
            // List callbacks run once per item, then a final time with eol set. Only that final
            // call counts the request as done.
            if (eol) return query->done();
            query->view->sinks.push_back({i->name, describe(i->description, i->name), i->index,
                                          i->channel_map.channels, false});
        },
        &query));
    ops.emplace_back(pa_context_get_source_info_list(
        c,
        [](pa_context*, const pa_source_info* i, int eol, void* q) {
            auto* query = static_cast<Query*>(q);
            if (eol) return query->done();
            // A source with a monitor_of_sink index mirrors a sink. The backend later keeps such
            // sources out of its inputs.
            query->view->sources.push_back({i->name, describe(i->description, i->name), i->index,
                                            i->channel_map.channels,
                                            i->monitor_of_sink != PA_INVALID_INDEX});
        },
        &query));
    if (streams) {
        ops.emplace_back(pa_context_get_sink_input_info_list(
            c,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* q) {
                auto* query = static_cast<Query*>(q);
                if (eol) return query->done();
                query->view->playing.push_back(
                    {i->sink, streamLabel(i->proplist, i->name), i->sample_spec.channels});
            },
            &query));
        ops.emplace_back(pa_context_get_source_output_info_list(
            c,
            [](pa_context*, const pa_source_output_info* i, int eol, void* q) {
                auto* query = static_cast<Query*>(q);
                if (eol) return query->done();
                query->view->recording.push_back(
                    {i->source, streamLabel(i->proplist, i->name), i->sample_spec.channels});
            },
            &query));
    }
    // pending is counted only after all requests are sent. The callbacks cannot run in the
    // meantime because the caller holds the loop lock. A request that failed to start (null
    // operation) marks the result incomplete and is not waited for. For example, five sent with
    // one null gives pending 4.
    bool complete = true;
    for (const Operation& op : ops) {
        if (op)
            ++query.pending;
        else
            complete = false;
    }
    // A connection that dies cancels the requests without answering them.
    complete = connection.wait([&] {
        return query.pending == 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(c));
    }) && query.pending == 0 &&
               complete;
    // A late answer must not land in `query` after we return.
    for (Operation& op : ops) cancel(op);
    // True only when every request started, every one answered, and the wait did not time out or
    // see the context fail.
    return complete;
}

}  // namespace audio::pulse
