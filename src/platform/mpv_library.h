#pragma once

#include <mpv/client.h>

// The libmpv calls the program makes, resolved when the first player is made. libmpv pulls in some
// two hundred shared libraries; linking it would make every start of the program (and of every test
// process) load them all before the first window, whether anything plays or not.
struct MpvLibrary {
    decltype(&::mpv_create) create;
    decltype(&::mpv_initialize) initialize;
    decltype(&::mpv_terminate_destroy) terminateDestroy;
    decltype(&::mpv_set_option_string) setOptionString;
    decltype(&::mpv_set_property) setProperty;
    decltype(&::mpv_set_property_string) setPropertyString;
    decltype(&::mpv_observe_property) observeProperty;
    decltype(&::mpv_command) command;
    decltype(&::mpv_wait_event) waitEvent;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback;
    decltype(&::mpv_error_string) errorString;
};

// The loaded library. When it cannot be loaded, `create` answers nullptr (as libmpv does when it
// cannot make a player) and `errorString` says why, so callers need no path of their own for it.
const MpvLibrary& mpv();
