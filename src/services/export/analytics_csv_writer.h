#pragma once

#include <QByteArray>

#include "services/export/export_format.h"

// One spreadsheet row per track with everything the library knows, cues and notes included.
// Meant to be opened in a spreadsheet, so no text cell can start a formula.
QByteArray writeAnalyticsCsv(const ExportData& data);
