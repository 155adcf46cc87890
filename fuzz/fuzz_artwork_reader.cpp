// The embedded-cover readers over any bytes: the first byte picks the container (ID3v2 of an MP3,
// FLAC, MP4), the rest is the file.

#include "services/artwork/embedded_artwork_reader.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    std::optional<QByteArray> picture;
    switch (data[0] % 3) {
    case 0:
        picture = EmbeddedArtworkReader::extractFromMP3(file);
        break;
    case 1:
        picture = EmbeddedArtworkReader::extractFromFLAC(file);
        break;
    default:
        picture = EmbeddedArtworkReader::extractFromM4A(file);
        break;
    }
    if (picture && picture->size() > bytes.size()) {
        __builtin_trap();  // a picture is a part of the file, never more
    }
    return 0;
}
