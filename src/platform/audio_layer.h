#pragma once

#include <QString>

// Checks that libmpv can be started so that players can be created later. It must not need an
// audio device: a machine without one still runs the program (players then play to nothing).
bool initializeAudioLayer(QString* error);
