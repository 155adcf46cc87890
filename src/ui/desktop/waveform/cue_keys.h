#pragma once

#include <Qt>

#include "models/track_cue.h"

// The waveform editor's letter for each cue type it places, in the order the shortcut list and
// the cue bar show them.
struct CueKeyBinding {
    int key;
    CueType type;
    const char* letter;
};

inline constexpr CueKeyBinding kCueKeyBindings[] = {
    {Qt::Key_I, CueType::mixIn, "I"}, {Qt::Key_O, CueType::mixOut, "O"},
    {Qt::Key_D, CueType::drop, "D"},  {Qt::Key_B, CueType::breakdown, "B"},
    {Qt::Key_V, CueType::vocal, "V"}, {Qt::Key_U, CueType::buildup, "U"},
    {Qt::Key_L, CueType::loop, "L"},  {Qt::Key_C, CueType::custom, "C"},
};
