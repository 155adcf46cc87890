#pragma once

#include <QByteArray>

#include "services/export/export_format.h"

// An extended M3U playlist in UTF-8 (no byte order mark): two lines per track. A line break in
// a text would forge an entry, so names turn them into spaces and a location holding one is
// left out.
QByteArray writeM3u(const ExportData& data);
