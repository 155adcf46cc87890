/*
 * Fills a table of libmpv's functions from the shared library, once, at the first call of mpv().
 * load() looks the entries up by name; if the library or one of the names is missing it hands out
 * a fallback table, so that a caller's null check on `create` also covers a missing library.
 */
#include "platform/mpv_library.h"

#include <QDebug>
#include <QLibrary>

namespace {

template <class F> bool resolveInto(QLibrary& library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(library.resolve(name));
    return slot != nullptr;
}

MpvLibrary load() {
    static QLibrary library(QStringLiteral("mpv"), 2);
    MpvLibrary api{};
    bool ok = library.load();
    // The first name that is missing ends the lookups, and a half-filled table is not handed out.
    ok = ok && resolveInto(library, "mpv_create", api.create);
    ok = ok && resolveInto(library, "mpv_initialize", api.initialize);
    ok = ok && resolveInto(library, "mpv_terminate_destroy", api.terminateDestroy);
    ok = ok && resolveInto(library, "mpv_set_option_string", api.setOptionString);
    ok = ok && resolveInto(library, "mpv_set_property", api.setProperty);
    ok = ok && resolveInto(library, "mpv_set_property_string", api.setPropertyString);
    ok = ok && resolveInto(library, "mpv_observe_property", api.observeProperty);
    ok = ok && resolveInto(library, "mpv_command", api.command);
    ok = ok && resolveInto(library, "mpv_wait_event", api.waitEvent);
    ok = ok && resolveInto(library, "mpv_set_wakeup_callback", api.setWakeupCallback);
    ok = ok && resolveInto(library, "mpv_error_string", api.errorString);
    if (ok) {
        return api;
    }
    qWarning().noquote() << "[Audio] libmpv could not be loaded:" << library.errorString();
    // Only the two entries set below can be called. The others stay null, so a caller must stop
    // once `create` has answered nullptr.
    MpvLibrary missing{};
    missing.create = []() -> mpv_handle* { return nullptr; };
    missing.errorString = [](int) -> const char* { return "libmpv could not be loaded"; };
    return missing;
}

} // namespace

const MpvLibrary& mpv() {
    static const MpvLibrary api = load();
    return api;
}
