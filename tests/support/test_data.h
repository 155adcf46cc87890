#pragma once

#include "models/track_meta.h"
#include "utils/timestamp.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QStringList>

// The bytes of a PNG picture of one colour, as a cover or a cached artwork arrives.
QByteArray pngBytes(const QSize& size, const QColor& color);

// The ids of the tracks, in order.
QStringList trackIds(const QList<TrackMeta>& tracks);

// A time written as ISO 8601 text, which a test states more readably than a number.
Timestamp isoTime(const char* iso);
