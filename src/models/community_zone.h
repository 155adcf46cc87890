#pragma once

#include <QRgb>
#include <QString>

#include <optional>

// A stretch of a track where other DJs placed cues, as the community service reports it. The
// editor draws and hover-tests them; the fetch itself belongs to the community client.
struct CommunityZone {
    QString type;     // "drop", "mixIn", ...
    double start = 0; // seconds
    double end = 0;   // seconds
    int djCount = 1;
    double confidence = 0.5; // 0..1
    std::optional<QString> topNote;

    // "Drop", "Mix In", ...; an unknown type is shown as it is.
    QString displayName() const;
    QRgb color() const;
    // The name of its glyph in the Material icon set.
    QString iconName() const;

    bool operator==(const CommunityZone&) const = default;
};
