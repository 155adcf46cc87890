#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

// The Camelot wheel's rules apart from any drawing: the colours of the codes, the ring geometry
// shared by painting and hit testing, and the emphasis each segment and label gets for the
// hovered and selected codes.

// The colour of a Camelot code badge anywhere in the program: the first "<digits>A" or
// "<digits>B" in the text, ignoring case; violet when there is none.
QColor camelotBadgeColor(const QString& code);
// The key's own colour on the hue circle: code 1 red, each step 30 degrees on.
QColor baseColor(qint64 number);
// A wheel segment: the key's hue, minor codes more saturated and darker, and every code darker
// the lower the mean energy of its tracks.
QColor segmentColor(qint64 number, bool isMinor, double avgEnergy);

// The tracks of one code in the wheel's scope.
struct CamelotSegmentData {
    int trackCount = 0;
    double avgEnergy = 5.0; // the mean energy level; 5 when there are no tracks

    bool operator==(const CamelotSegmentData&) const = default;
};

// The 24 codes in the order "1A", "1B", "2A" … "12B", each with its data. Copies share their
// storage, so a view can tell a fresh computation from the one it drew.
class CamelotSegments {
public:
    static constexpr int kCount = 24;

    CamelotSegments();

    static QString codeAt(int index);
    // The position of a code spelt exactly as above, or -1.
    static int indexOf(const QString& code);

    // (0, 5.0) for a code outside the 24.
    CamelotSegmentData value(const QString& code) const;
    const CamelotSegmentData& at(int index) const { return m_data.at(index); }
    void set(int index, CamelotSegmentData data) { m_data[index] = data; }

    int maxCount() const;
    int emptyCount() const;

    bool sharesStorageWith(const CamelotSegments& other) const {
        return m_data.constData() == other.m_data.constData();
    }
    bool operator==(const CamelotSegments& other) const { return m_data == other.m_data; }

private:
    QList<CamelotSegmentData> m_data;
};

// The rings for a drawing area: centred, sized by the shorter side.
struct CamelotWheelGeometry {
    QPointF centre;
    double radius = 0; // outer edge of the major ring
    double ring = 0;   // boundary between the rings (0.72 R)
    double hole = 0;   // centre hole (0.26 R)

    static CamelotWheelGeometry of(QSizeF size);
    // Degrees, clockwise from the right with y down: where the sector of code number n starts.
    static double sectorStart(int number) { return (number - 1) * 30.0 - 105.0; }
};

// The keyboard's way round the wheel: the code `steps` sectors on in the same ring (clockwise for
// a positive count, past 12 back to 1), or, with `otherRing`, the same number in the other ring.
// A code outside the 24 (none yet) starts from "1A" itself.
QString camelotWheelStep(const QString& from, int steps, bool otherRing = false);

// The code under a point of a w × h drawing area; none in the hole, outside the wheel, or when
// the area is too small to hold one. The ring boundary belongs to the major ring.
std::optional<QString> hitTestCamelot(QPointF position, QSizeF size);

// What the pointer points out: the hovered code, else the selected one, with its compatible set.
struct CamelotFocus {
    std::optional<QString> hovered;
    std::optional<QString> selected;

    const std::optional<QString>& code() const { return hovered ? hovered : selected; }
    // getCompatibleKeys of the focus code; empty without one.
    QStringList compatible() const;
};

// The emphasis of one code for a paint.
struct CamelotSegmentLook {
    double fillOpacity = 0.15;
    enum class Outline { none, hovered, selected } outline = Outline::none;
    double tickLength = 0;  // 0 for no density tick
    double tickOpacity = 0; // white at this opacity
    double labelOpacity = 0.25;
    bool emphasisedLabel = false; // size 12, heaviest weight
    bool countLine = false;       // the track count under the label, at half the label's opacity

    bool operator==(const CamelotSegmentLook&) const = default;
};
CamelotSegmentLook camelotSegmentLook(const QString& code, const CamelotSegmentData& data, int maxCount,
                                      const CamelotFocus& focus, const QStringList& compatible);

// "Am" for "8A", "C" for "8B"; empty for any other text.
QString camelotKeyName(const QString& code);
// Minor when the code ends in "A".
bool isMinorCamelotCode(const QString& code);
// The codes compatible with this one, itself left out, in getCompatibleKeys order.
QStringList otherCompatibleCodes(const QString& code);
