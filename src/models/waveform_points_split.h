#pragma once

#include <QByteArray>
#include <QByteArrayView>

// An analysis entry's text cut in two: the record without its "waveformData" member, which is
// what a list of tracks needs, and the points that member held, which only what draws them
// needs. Putting the points back gives the entry byte for byte as it was, so what sync, backups
// and exports read of the logical value does not change by keeping the two apart.
struct WaveformPointsPlace {
    qsizetype offset = -1; // where in the record the member's bytes were; -1: there was none
    QByteArray lead;       // the member's bytes before its value (key, colon, a comma, spacing)
    QByteArray trail;      // those after it (the comma when it came first)

    bool present() const { return offset >= 0; }
    bool operator==(const WaveformPointsPlace&) const = default;
};

struct WaveformPointsSplit {
    QByteArray record;          // the entry without the member
    QByteArray points;          // its value as it stood; empty when there was none
    WaveformPointsPlace place;

    // Cuts the first top-level member of that name out; members of nested objects and texts
    // inside strings are left alone. Values are not read, only walked past: throws JsonError
    // when the members of the one object the text holds cannot be told apart.
    static WaveformPointsSplit of(QByteArrayView entry);
    // The entry again: `points` put back where the member was, between its own bytes. With no
    // place the record is the whole entry; a place past the record's end throws JsonError.
    static QByteArray splice(QByteArrayView record, QByteArrayView points, const WaveformPointsPlace& place);
};
