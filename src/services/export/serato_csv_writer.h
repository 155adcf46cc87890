#pragma once

#include <QByteArray>

#include "services/export/export_format.h"

// Serato's comma-separated track list: a header and eight columns per track, no cues.
QByteArray writeSeratoCsv(const ExportData& data);
