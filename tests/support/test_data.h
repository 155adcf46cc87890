#pragma once

#include "models/track_meta.h"
#include "utils/timestamp.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QStringList>

#include <optional>

// The bytes of a PNG picture, as a cover or a cached artwork arrives; the second of one colour.
QByteArray pngBytes(const QImage& image);
QByteArray pngBytes(const QSize& size, const QColor& color);

// The ids of the tracks, in order.
QStringList trackIds(const QList<TrackMeta>& tracks);

// A time written as ISO 8601 text, which a test states more readably than a number.
Timestamp isoTime(const char* iso);

// A track for the mixing rules, with the fields they read; the style is "techno" and the
// duration six minutes unless a test sets them.
TrackMeta mixingTrack(const QString& id, const std::optional<QString>& camelot = std::nullopt,
                      std::optional<double> bpm = std::nullopt, const QString& energy = QStringLiteral("medium"),
                      const std::optional<QString>& trackType = std::nullopt);
