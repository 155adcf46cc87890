// A DJ library file (rekordbox XML or Traktor NML, chosen by the build) read from any bytes: the
// reader must end with what it could read, never crash, hang or fetch anything.

#include "services/export/rekordbox_xml_reader.h"
#include "services/export/traktor_nml_reader.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
#if defined(MIREVO_FUZZ_REKORDBOX)
    const ParsedLibrary library = readRekordboxXml(device);
#else
    const ParsedLibrary library = readTraktorNml(device);
#endif
    (void)library;
    return 0;
}
