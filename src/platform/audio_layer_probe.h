#pragma once

#include <QString>

#include <optional>

// Makes a libmpv player with no audio device and ends it: why libmpv cannot be used here, or
// nothing. Loads libmpv into the calling process; numbers must be formatted the C way
// (LC_NUMERIC "C") before, as libmpv requires.
std::optional<QString> probeAudioLayer();
