#pragma once

#include <QFuture>
#include <QString>

#include <optional>

// Checks that libmpv can be started so that players can be created later. It must not need an
// audio device: a machine without one still runs the program (players then play to nothing).
// The check runs in a worker: loading libmpv maps and relocates some two hundred libraries, the
// slowest step of the start, and the store can open meanwhile. The future holds why libmpv cannot
// be used, or nothing. Called on the UI thread, which sets the C numeric formatting libmpv requires
// (changing the locale is not safe while another thread reads it).
QFuture<std::optional<QString>> startAudioLayerCheck();
