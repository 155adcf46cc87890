// mirevo_audio_check: whether libmpv can make a player on this machine, asked by the program at
// its start from a process of its own (see platform/audio_layer.h). Says nothing and exits 0 when
// it can; otherwise prints why on its standard output and exits 1.

#include "platform/audio_layer_probe.h"

#include <clocale>
#include <cstdio>

int main() {
    std::setlocale(LC_NUMERIC, "C");
    if (const std::optional<QString> why = probeAudioLayer()) {
        std::fputs(why->toUtf8().constData(), stdout);
        return 1;
    }
    return 0;
}
