#include "platform/audio_layer.h"

#include <mpv/client.h>

#include <clocale>

bool initializeAudioLayer(QString* error) {
    // libmpv refuses to create a player unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* probe = mpv_create();
    if (!probe) {
        if (error) {
            *error = QStringLiteral("libmpv could not be created");
        }
        return false;
    }
    mpv_set_option_string(probe, "config", "no");
    mpv_set_option_string(probe, "ao", "null");
    mpv_set_option_string(probe, "video", "no");
    mpv_set_option_string(probe, "ytdl", "no");
    mpv_set_option_string(probe, "load-scripts", "no");
    const int rc = mpv_initialize(probe);
    mpv_terminate_destroy(probe);
    if (rc < 0) {
        if (error) {
            *error = QStringLiteral("libmpv could not be initialised: %1").arg(QString::fromUtf8(mpv_error_string(rc)));
        }
        return false;
    }
    return true;
}
