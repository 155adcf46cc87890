#pragma once

#include <QFuture>
#include <QString>

#include <optional>

// The program beside this one that checks libmpv (app/audio_layer_check_main.cpp).
inline constexpr const char* kAudioLayerCheckProgram = "mirevo_audio_check";

// Checks that libmpv can be started so that players can be created later. It must not need an
// audio device: a machine without one still runs the program (players then play to nothing).
// The future holds why libmpv cannot be used, or nothing.
//
// The check runs in a process of its own, the check program in `programFolder`: loading libmpv
// maps and relocates some two hundred libraries under the system loader's lock, and done in this
// process while the window was made, it held the UI thread whenever that started a thread or
// loaded a library meanwhile, and kept libmpv's memory from the first frame on. Where the check
// program cannot be started, the check runs in a worker of this process instead.
//
// Called on the UI thread, which sets the C numeric formatting libmpv requires (changing the
// locale is not safe while another thread reads it).
QFuture<std::optional<QString>> startAudioLayerCheck(const QString& programFolder);

// Loads libmpv into this process in a worker, once the start is over, so that the first player
// made does not load it on the UI thread.
void loadAudioLayerAhead();
