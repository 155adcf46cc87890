#include "platform/audio_layer_probe.h"
#include "platform/mpv_library.h"

std::optional<QString> probeAudioLayer() {
    mpv_handle* probe = mpv().create();
    if (!probe) {
        return QStringLiteral("libmpv could not be created");
    }
    mpv().setOptionString(probe, "config", "no");
    mpv().setOptionString(probe, "ao", "null");
    mpv().setOptionString(probe, "video", "no");
    mpv().setOptionString(probe, "ytdl", "no");
    mpv().setOptionString(probe, "load-scripts", "no");
    // Nor the scripts libmpv loads on its own: each starts a thread.
    for (const char* builtIn : {"osc", "load-stats-overlay", "load-console", "load-auto-profiles"}) {
        mpv().setOptionString(probe, builtIn, "no");
    }
    const int rc = mpv().initialize(probe);
    mpv().terminateDestroy(probe);
    if (rc < 0) {
        return QStringLiteral("libmpv could not be initialised: %1").arg(QString::fromUtf8(mpv().errorString(rc)));
    }
    return std::nullopt;
}
