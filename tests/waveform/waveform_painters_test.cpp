#include "waveform/editor_fixture.h"

#include "domain/waveform_frames.h"
#include "providers/community_zone_list_provider.h"
#include "platform/signal_wait.h"
#include "support/screenshot.h"
#include "ui/desktop/waveform/cue_list_panel.h"
#include "ui/desktop/waveform/expanded_waveform.h"
#include "ui/desktop/waveform/full_waveform_painter.h"
#include "ui/desktop/waveform/layer_pixels.h"

#include <QAction>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

TrackCue painterCue(CueType type, qint64 positionMs) {
    TrackCue cue;
    cue.id = cueTypeId(type);
    cue.trackId = QStringLiteral("t1");
    cue.type = type;
    cue.positionMs = positionMs;
    return cue;
}

QImage renderPainter(const FullWaveformPainter& painter, QSize size = QSize(800, 240)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    painter.paint(p, size);
    return image;
}

// Pixels of two same-sized pictures whose colours differ by more than blending into a layer
// first may round them (a channel by one or two).
int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return -1;
    }
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                std::abs(qBlue(p) - qBlue(q)) > 2) {
                ++differing;
            }
        }
    }
    return differing;
}

// The painter's inputs for a two-minute track of 128 BPM, its synthetic columns computed.
FullWaveformInputs twoMinuteTrack(double firstBeat) {
    AudioAnalysis analysis;
    analysis.tempo.bpm = 128;
    analysis.firstBeat = firstBeat;
    analysis.duration = 120;
    FullWaveformInputs in;
    in.spectral = syntheticFrames(analysis, 120).spectral;
    in.duration = 120;
    in.analysis = std::make_shared<const AudioAnalysis>(analysis);
    return in;
}

} // namespace

TEST(FullWaveformPainterTest, MarkerLabelsAndSnapSuffixes) {
    TrackCue custom = painterCue(CueType::custom, 0);
    EXPECT_EQ(FullWaveformPainter::markerLabel(custom), QStringLiteral("CUE"));
    custom.label = QString();
    EXPECT_EQ(FullWaveformPainter::markerLabel(custom), QString()) << "an empty label is shown as written";
    custom.label = QStringLiteral("Riser");
    EXPECT_EQ(FullWaveformPainter::markerLabel(custom), QStringLiteral("Riser"));
    TrackCue mixIn = painterCue(CueType::mixIn, 0);
    mixIn.label = QStringLiteral("ignored");
    EXPECT_EQ(FullWaveformPainter::markerLabel(mixIn), QStringLiteral("MIX IN"));
    EXPECT_EQ(FullWaveformPainter::snapSuffix(CueSnapMode::bar), QStringLiteral("  ||"));
    EXPECT_EQ(FullWaveformPainter::snapSuffix(CueSnapMode::beat), QStringLiteral("  |"));
    EXPECT_EQ(FullWaveformPainter::snapSuffix(CueSnapMode::free), QString());
}

TEST(FullWaveformPainterTest, RepaintsWhenAnythingItDrawsChanges) {
    FullWaveformInputs base;
    base.spectral = std::make_shared<const std::vector<SpectralBar>>(100, SpectralBar{0.5, 0.3, 0.2});
    base.duration = 0;
    const FullWaveformPainter first(base);
    EXPECT_FALSE(FullWaveformPainter(base).shouldRepaint(first));
    FullWaveformInputs timed = base;
    timed.duration = 300;
    EXPECT_TRUE(FullWaveformPainter(timed).shouldRepaint(first)) << "the duration brings the grid and axis";
    FullWaveformInputs analysed = base;
    analysed.analysis = std::make_shared<const AudioAnalysis>();
    EXPECT_TRUE(FullWaveformPainter(analysed).shouldRepaint(first));
    FullWaveformInputs newFrames = base;
    newFrames.spectral = std::make_shared<const std::vector<SpectralBar>>(*base.spectral);
    EXPECT_TRUE(FullWaveformPainter(newFrames).shouldRepaint(first)) << "lists by identity";
    FullWaveformInputs newCues = base;
    newCues.cues = {painterCue(CueType::drop, 1000)};
    EXPECT_TRUE(FullWaveformPainter(newCues).shouldRepaint(first));
    EXPECT_FALSE(FullWaveformPainter(newCues).shouldRepaint(FullWaveformPainter(newCues)));
}

TEST(FullWaveformPainterTest, DrawsMarkersButNotRegionsAsLinesAndTheEmptyState) {
    FullWaveformInputs in;
    in.samples =
        std::make_shared<const std::vector<double>>(400, 0.0); // silent: only what is drawn over it shows
    in.duration = 100;
    in.showBeatGrid = false;
    TrackCue marker = painterCue(CueType::mixIn, 50000); // x = 400
    TrackCue region = painterCue(CueType::loop, 10000);
    region.endPositionMs = 20000;
    in.cues = {region, marker};
    const QImage image = renderPainter(FullWaveformPainter(in));
    const QColor markerLine = image.pixelColor(400, 120);
    EXPECT_GT(markerLine.green(), markerLine.red()) << "a green mix-in line at the cue";
    const QColor insideRegion = image.pixelColor(120, 120);
    const QColor outsideRegion = image.pixelColor(300, 120);
    EXPECT_GT(insideRegion.lightness(), outsideRegion.lightness()) << "the loop is a tinted region";

    FullWaveformInputs empty;
    const QImage blank = renderPainter(FullWaveformPainter(empty));
    EXPECT_EQ(blank.pixelColor(5, 5), QColor(Qt::black));
}

// The pointer's label while a cue is being placed lies in the row of the cues' labels; over one it
// stays readable: nothing of the label under it shows through.
TEST(FullWaveformPainterTest, ThePlacingLabelCoversACueLabelUnderIt) {
    FullWaveformInputs in;
    in.samples = std::make_shared<const std::vector<double>>(400, 0.0);
    in.duration = 100;
    in.showBeatGrid = false;
    in.hoverFraction = 0.5; // x = 400
    in.editActive = true;
    in.placingType = CueType::drop;
    const QImage alone = renderPainter(FullWaveformPainter(in));
    for (const CueType under : {CueType::mixIn, CueType::drop}) {
        SCOPED_TRACE(cueTypeId(under).toStdString());
        in.cues = {painterCue(under, 50000)};
        const QImage over = renderPainter(FullWaveformPainter(in));
        // Inside the label's box, clear of its border, away from the cue's own line.
        const QRect inside(384, 6, 12, 8);
        EXPECT_EQ(over.copy(inside), alone.copy(inside));
        EXPECT_EQ(over.copy(inside.translated(20, 0)), alone.copy(inside.translated(20, 0)));
    }
}

// The shapes written straight into a layer's pixels look as QPainter draws them: a fill with
// fractional edges, a pixel-aligned one, hairlines and the wide strokes of markers, over a clear
// layer and over one already drawn on, antialiased and not.
TEST(LayerPixelsTest, RectanglesMatchQPainterFills) {
    struct Case {
        const char* what;
        QRectF rect;
        QColor color;
        bool antialiased;
    };
    const Case cases[] = {
        {"fractional edges", QRectF(3.3, 2.6, 17.45, 40.2), QColor(255, 40, 80, 200), true},
        {"a 0.6-wide column", QRectF(10.2, 5, 0.6, 50), QColor(60, 200, 255, 247), true},
        {"a hairline between pixels", QRectF(20, 0, 1, 64), QColor(255, 255, 255, 31), true},
        {"a 4-wide marker stroke", QRectF(28.5, 20, 4, 30.5), QColor(0, 230, 118, 20), true},
        {"a faint tall zone", QRectF(2.7, 3, 33.9, 61), QColor(255, 82, 82, 3), true},
        {"aliased, pixel aligned", QRectF(4, 6, 12, 30), QColor(120, 90, 255, 97), false},
        {"clipped at the edges", QRectF(-3.5, -2.25, 12, 80), QColor(10, 250, 10, 128), true},
    };
    for (const Case& c : cases) {
        for (const QColor background : {QColor(Qt::transparent), QColor(30, 60, 90, 180)}) {
            SCOPED_TRACE(std::string(c.what) + (background.alpha() ? ", over a drawn layer" : ""));
            QImage expected(40, 64, QImage::Format_ARGB32_Premultiplied);
            expected.fill(background);
            QImage written = expected;
            {
                QPainter p(&expected);
                p.setRenderHint(QPainter::Antialiasing, c.antialiased);
                p.fillRect(c.rect, c.color);
            }
            waveform_layer::blendRectInto(written, 0, c.rect, c.color, c.antialiased);
            int worst = 0;
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x) {
                    const QRgb a = expected.pixel(x, y);
                    const QRgb b = written.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                }
            }
            EXPECT_LE(worst, 2);
        }
    }
    // A layer image drawn at twice the pixels takes canvas coordinates, and its top edge may lie
    // below the canvas's.
    QImage hiDpi(80, 40, QImage::Format_ARGB32_Premultiplied);
    hiDpi.setDevicePixelRatio(2);
    hiDpi.fill(Qt::transparent);
    waveform_layer::blendRectInto(hiDpi, 10, QRectF(5, 12, 2, 3), QColor(Qt::red), false);
    EXPECT_EQ(hiDpi.pixelColor(10, 4), QColor(Qt::red));
    EXPECT_EQ(hiDpi.pixelColor(13, 9), QColor(Qt::red));
    EXPECT_EQ(hiDpi.pixelColor(14, 4).alpha(), 0);
    EXPECT_EQ(hiDpi.pixelColor(10, 3).alpha(), 0);
}

// The grid's hairlines written in one pass over the rows equal each written on its own, also
// where two fall on the same pixels, over a layer already drawn on, at twice the pixels.
TEST(LayerPixelsTest, HairlinesInOnePassEqualOneAtATime) {
    const std::vector<double> lefts = {-0.7, 3.2, 3.4, 10.5, 17.49, 38.6, 41};
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        QImage one(QSize(40, 50) * dpr, QImage::Format_ARGB32_Premultiplied);
        one.setDevicePixelRatio(dpr);
        one.fill(Qt::transparent);
        waveform_layer::blendRectInto(one, 0, QRectF(5.3, 10, 20, 20), QColor(255, 82, 82, 90), true);
        QImage all = one.copy();
        const QColor line(255, 255, 255, 31);
        for (const double left : lefts) {
            waveform_layer::blendRectInto(one, 4, QRectF(left, 6.4, 1, 40), line, false);
        }
        waveform_layer::LayerPixels(all, 4).blendAliasedColumns(lefts, 1, 6.4, 46.4,
                                                                waveform_layer::BlendColor::of(line));
        EXPECT_EQ(all, one);
    }
}

// Rectangles written from a list in one pass over the rows equal them written one after the
// other over a cleared image: fractional and whole edges, rectangles thinner than a pixel row,
// aliased hairlines, dashes, overlaps, rectangles past the edges, within a window of rows and
// into an image whose left edge lies right of the canvas's, at one and two device pixels per pixel.
TEST(LayerPixelsTest, RowsWrittenInOnePassEqualRectanglesOneAtATime) {
    using waveform_layer::BlendColor;
    waveform_layer::LayerRects rects;
    const BlendColor zone = BlendColor::of(QColor(255, 82, 82, 9));
    const BlendColor edge = BlendColor::of(QColor(0, 230, 118, 61));
    rects.add(QRectF(2.7, 0, 20.6, 3), BlendColor::of(QColor(255, 82, 82, 128)), true);
    rects.add(QRectF(2.7, 3, 20.6, 61), zone, true);
    rects.addDashes(2.7, 0.5, 0, 64, 3, 6, edge);
    rects.addDashes(30.2, 0.5, 1.3, 60, 3, 6, edge);
    rects.addDashes(9.6, 1.5, 0.25, 64, 2.8, 3.1, edge); // dashes sharing a pixel row
    for (double y = 0; y < 64; y += 6) {
        rects.add(QRectF(20.45, y, 0.5, std::min(y + 3, 64.0) - y), edge, true);
    }
    rects.add(QRectF(15.25, 4.4, 30, 45.3), BlendColor::of(QColor(120, 90, 255, 20)), true);
    rects.add(QRectF(33.1, 10.2, 1, 0.3), BlendColor::of(QColor(255, 255, 255, 200)), true);
    rects.add(QRectF(-3.5, 20.75, 9, 12.5), BlendColor::of(QColor(10, 250, 10, 128)), true);
    rects.add(QRectF(40, 50, 12, 30), BlendColor::of(QColor(40, 40, 255, 255)), true);
    const std::vector<double> lefts = {-0.7, 3.2, 3.4, 10.5, 17.49, 38.6, 47.5};
    rects.addColumns(lefts, 1, 0, 64, BlendColor::of(QColor(255, 255, 255, 31)));
    struct Case {
        const char* what;
        int rowFrom;
        int rowTo;
        int left;
    };
    const Case cases[] = {{"every row", 0, 1000, 0}, {"a window of rows", 9, 41, 0}, {"a left edge inside", 0, 1000, 12}};
    for (const Case& c : cases) {
        for (const qreal dpr : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.what) + (dpr > 1 ? ", high DPI" : ""));
            QImage one(QSize(48, 64) * dpr, QImage::Format_ARGB32_Premultiplied);
            one.setDevicePixelRatio(dpr);
            one.fill(QColor(30, 60, 90, 180)); // outside the window the rows stay as they were
            QImage all = one.copy();
            {
                waveform_layer::LayerPixels pixels(one, 3, c.left);
                pixels.setRows(c.rowFrom, c.rowTo);
                pixels.clearRows();
                pixels.blend(rects, 0, rects.size());
            }
            waveform_layer::LayerPixels pixels(all, 3, c.left);
            pixels.setRows(c.rowFrom, c.rowTo);
            pixels.writeRows(rects);
            EXPECT_EQ(all, one);
        }
    }
}

// A line drawn in pieces gives the pixels of the one line: the playhead's wide strokes and the
// pointer's hairline between pixels, across and down, at one and two device pixels per pixel.
TEST(LayerPixelsTest, AxisLinesInPiecesEqualOneLine) {
    struct Case {
        const char* what;
        QPointF from;
        QPointF to;
        double width;
    };
    const Case cases[] = {
        {"a wide stroke down", QPointF(20.37, 0), QPointF(20.37, 97), 3},
        {"a thin stroke down", QPointF(7.5, 3), QPointF(7.5, 100), 1.2},
        {"a hairline down", QPointF(31.81, 0), QPointF(31.81, 100), 0.5},
        {"a hairline across", QPointF(0, 40.25), QPointF(60, 40.25), 0.5},
        {"a wide stroke across", QPointF(2.5, 70.6), QPointF(59.5, 70.6), 3},
    };
    for (const Case& c : cases) {
        for (const qreal dpr : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.what) + (dpr > 1 ? ", high DPI" : ""));
            QImage whole(QSize(64, 100) * dpr, QImage::Format_ARGB32_Premultiplied);
            whole.setDevicePixelRatio(dpr);
            whole.fill(QColor(6, 6, 16));
            QImage pieces = whole.copy();
            const QPen pen(QColor(255, 255, 255, 230), c.width, Qt::SolidLine, Qt::FlatCap);
            {
                QPainter p(&whole);
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setPen(pen);
                p.drawLine(c.from, c.to);
            }
            {
                QPainter p(&pieces);
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setPen(pen);
                waveform_layer::drawAxisLine(p, c.from, c.to);
            }
            EXPECT_EQ(pieces, whole);
        }
    }
}

TEST(MinimapPainterTest, DrawsNothingWithoutDataAndOneColumnPerPixel) {
    QImage image(200, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        MinimapPainter(emptySpectralList(), emptySampleList(), 0.5, 0, 0.5).paint(p, image.size());
    }
    EXPECT_EQ(image.pixelColor(100, 11), QColor(Qt::black)) << "no box, no playhead";
    {
        QPainter p(&image);
        MinimapPainter(emptySpectralList(), std::make_shared<const std::vector<double>>(1, 1.0), 0.9, 0, 0.5)
            .paint(p, image.size());
    }
    const QColor inside = image.pixelColor(50, 11);
    const QColor outside = image.pixelColor(150, 11);
    EXPECT_GT(inside.blue(), outside.blue())
        << "one violet amplitude across the whole width, brighter in view";
    const MinimapPainter a(emptySpectralList(), emptySampleList(), 0.1, 0, 0.5);
    EXPECT_FALSE(MinimapPainter(emptySpectralList(), emptySampleList(), 0.1, 0, 0.5).shouldRepaint(a));
    EXPECT_TRUE(MinimapPainter(emptySpectralList(), emptySampleList(), 0.2, 0, 0.5).shouldRepaint(a));
}

// The layers kept between frames give the picture a fresh frame gives, with the playhead
// anywhere; a playhead tick or a pointer move draws none of them again, a change of what a layer
// shows draws that layer again.
TEST(FullWaveformPainterTest, KeptLayersGiveTheFreshPictureAndAreRedrawnOnlyWhenTheyChange) {
    FullWaveformInputs in = twoMinuteTrack(0.3);
    TrackCue region = painterCue(CueType::loop, 20000);
    region.endPositionMs = 30000;
    in.cues = {painterCue(CueType::drop, 40000), region};
    auto layers = std::make_shared<FullWaveformLayers>();
    const auto redraws = [&] {
        return QList<int>{layers->under.redraws(), layers->played.redraws(), layers->unplayed.redraws(),
                          layers->over.redraws()};
    };
    for (const double zoom : {1.0, 8.0}) {
        for (const double progress : {0.0, 0.2, 0.2013, 0.5, 1.0}) {
            SCOPED_TRACE(QStringLiteral("zoom %1, playhead %2").arg(zoom).arg(progress).toStdString());
            in.zoomLevel = zoom;
            in.scrollOffset = zoom > 1 ? 0.15 : 0;
            in.progress = progress;
            in.hoverFraction = progress / 2;
            in.layers.reset();
            const QImage fresh = renderPainter(FullWaveformPainter(in));
            in.layers = layers;
            EXPECT_EQ(differingPixels(renderPainter(FullWaveformPainter(in)), fresh), 0);
        }
    }
    EXPECT_EQ(redraws(), (QList<int>{2, 2, 2, 2})) << "once per zoom";
    in.cues = {painterCue(CueType::drop, 41000), region};
    const QImage kept = renderPainter(FullWaveformPainter(in));
    EXPECT_EQ(redraws(), (QList<int>{2, 2, 2, 3})) << "a moved point cue: the markers, not the regions";
    FullWaveformInputs afresh = in;
    afresh.layers.reset();
    EXPECT_EQ(differingPixels(kept, renderPainter(FullWaveformPainter(afresh))), 0);
    in.cues = QList<TrackCue>(in.cues.cbegin(), in.cues.cend());
    renderPainter(FullWaveformPainter(in));
    EXPECT_EQ(redraws(), (QList<int>{2, 2, 2, 3})) << "the same cues read afresh";
    region.endPositionMs = 32000;
    in.cues = {painterCue(CueType::drop, 41000), region};
    renderPainter(FullWaveformPainter(in));
    EXPECT_EQ(redraws(), (QList<int>{3, 2, 2, 4})) << "a longer loop: its region and the markers";
    in.scrollOffset = 0.3;
    in.progress = 0.35; // both looks in view
    renderPainter(FullWaveformPainter(in));
    EXPECT_EQ(redraws(), (QList<int>{4, 3, 3, 5}));
    renderPainter(FullWaveformPainter(in), QSize(640, 240));
    EXPECT_EQ(redraws(), (QList<int>{5, 4, 4, 6})) << "a new size";
    in.spectral = std::make_shared<const std::vector<SpectralBar>>(*in.spectral);
    renderPainter(FullWaveformPainter(in), QSize(640, 240));
    EXPECT_EQ(redraws(), (QList<int>{5, 5, 5, 6})) << "a new track's frames";
}

// When only point cues moved, the painter names the columns that may change: drawing the new
// frame there alone over the old one gives the new frame, wherever the marker goes (near the
// edges its label and time are pushed inside), whatever it carries. Any other change names none.
TEST(FullWaveformPainterTest, AMovedMarkerChangesOnlyTheColumnsItNames) {
    FullWaveformInputs in = twoMinuteTrack(0);
    in.progress = 0.4;
    TrackCue region = painterCue(CueType::loop, 70000);
    region.endPositionMs = 80000;
    struct Case {
        const char* name;
        qint64 from;
        qint64 to;
        bool note;
        CueSnapMode snap;
        bool selected;
    };
    const Case cases[] = {
        {"along the middle", 40000, 41000, false, CueSnapMode::free, false},
        {"a long way, past another", 20000, 100000, true, CueSnapMode::bar, false},
        {"onto the left edge", 3000, 0, true, CueSnapMode::beat, true},
        {"onto the right edge", 115000, 120000, false, CueSnapMode::bar, true},
    };
    const QSize size(800, 240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackCue moving = painterCue(CueType::buildup, c.from);
        moving.snapMode = c.snap;
        if (c.note) {
            moving.note = QStringLiteral("a note");
        }
        in.cues = {moving, painterCue(CueType::drop, 60000), region};
        in.selectedCueId = c.selected ? std::optional<QString>(moving.id) : std::nullopt;
        in.layers = std::make_shared<FullWaveformLayers>();
        const FullWaveformPainter before(in);
        QImage shown = renderPainter(before, size);
        moving.positionMs = c.to;
        in.cues = {moving, painterCue(CueType::drop, 60000), region};
        const FullWaveformPainter after(in);
        const std::optional<QRegion> changed = after.movedMarkersRegion(before, size);
        ASSERT_TRUE(changed);
        for (const QRect& columns : *changed) {
            EXPECT_LT(columns.width(), 120) << "a marker's columns, not the canvas";
        }
        {
            QPainter p(&shown);
            p.setClipRegion(*changed);
            p.fillRect(QRect(QPoint(), size), Qt::black); // as the widget clears what it repaints
            after.paint(p, size);
        }
        FullWaveformInputs afresh = in;
        afresh.layers.reset();
        EXPECT_EQ(shown, renderPainter(FullWaveformPainter(afresh), size));
    }

    in.cues = {painterCue(CueType::drop, 60000), region};
    const FullWaveformPainter before(in);
    FullWaveformInputs regionMoved = in;
    region.positionMs = 71000;
    regionMoved.cues = {painterCue(CueType::drop, 60000), region};
    EXPECT_FALSE(FullWaveformPainter(regionMoved).movedMarkersRegion(before, size));
    FullWaveformInputs added = in;
    added.cues.append(painterCue(CueType::vocal, 10000));
    EXPECT_FALSE(FullWaveformPainter(added).movedMarkersRegion(before, size));
    FullWaveformInputs retyped = in;
    retyped.cues = {painterCue(CueType::drop, 61000), region};
    retyped.cues[0].snapMode = CueSnapMode::beat;
    EXPECT_FALSE(FullWaveformPainter(retyped).movedMarkersRegion(before, size));
    FullWaveformInputs ticked = in;
    ticked.cues = {painterCue(CueType::drop, 61000), region};
    ticked.progress = 0.41;
    EXPECT_FALSE(FullWaveformPainter(ticked).movedMarkersRegion(before, size));
}

// With layers kept by the editor the columns are drawn on other threads; the frame equals, bit
// for bit, the one drawn all on the painting thread, for both looks and either kind of data, and
// again once only one look is drawn anew.
TEST(FullWaveformPainterTest, ColumnsDrawnOnWorkersEqualThoseDrawnInPlace) {
    AudioAnalysis analysis;
    analysis.tempo.bpm = 126;
    analysis.firstBeat = 0.12;
    analysis.duration = 300;
    const WaveformFrames frames = syntheticFrames(analysis, 300);
    TrackCue region = painterCue(CueType::loop, 60000);
    region.endPositionMs = 76000;
    for (const bool spectral : {true, false}) {
        FullWaveformInputs in;
        if (spectral) {
            in.spectral = frames.spectral;
        }
        in.samples = frames.samples;
        in.duration = 300;
        in.analysis = std::make_shared<const AudioAnalysis>(analysis);
        in.cues = {painterCue(CueType::drop, 100000), region};
        auto layers = std::make_shared<FullWaveformLayers>();
        for (const double zoom : {1.0, 8.0, 64.0}) {
            for (const double progress : {0.0, 0.31, 1.0}) {
                SCOPED_TRACE(QStringLiteral("%1, zoom %2, playhead %3")
                                 .arg(spectral ? QStringLiteral("frames") : QStringLiteral("samples"))
                                 .arg(zoom)
                                 .arg(progress)
                                 .toStdString());
                in.zoomLevel = zoom;
                in.scrollOffset = zoom > 1 ? 0.25 : 0;
                in.progress = progress;
                in.layers.reset();
                const QImage inPlace = renderPainter(FullWaveformPainter(in), QSize(960, 240));
                in.layers = layers;
                EXPECT_EQ(renderPainter(FullWaveformPainter(in), QSize(960, 240)), inPlace);
            }
        }
    }
}

// With layers kept by the editor the columns are drawn on other threads, the layer under them is
// written in one pass below its texts and the layer over them is kept as strips along the edges
// and the markers' columns; the frame equals, bit for bit, the one drawn the plain way (every
// shape in turn, every layer whole, all on the painting thread), for both looks and either kind
// of data, with zones, regions and markers, the pointer or the placing preview, at one and two
// device pixels per pixel, again once only some layers are drawn anew, and by new layers whose
// images take over the memory of layers gone.
TEST(FullWaveformPainterTest, KeptLayersDrawnTheFastWayEqualThePlainDrawing) {
    AudioAnalysis analysis;
    analysis.tempo.bpm = 126;
    analysis.firstBeat = 0.12;
    analysis.duration = 300;
    const WaveformFrames frames = syntheticFrames(analysis, 300);
    TrackCue region = painterCue(CueType::loop, 60000);
    region.endPositionMs = 76000;
    TrackCue noted = painterCue(CueType::mixIn, 101500);
    noted.note = QStringLiteral("Bass swap");
    noted.snapMode = CueSnapMode::bar;
    TrackCue edge = painterCue(CueType::custom, 300);
    edge.label = QStringLiteral("Riser");
    QList<CommunityZone> zones;
    for (int i = 0; i < 12; ++i) {
        CommunityZone zone;
        zone.type = QStringLiteral("drop");
        zone.start = i * 23.3;
        zone.end = zone.start + (i % 3 == 2 ? 30 : 14); // some overlap the next
        zone.confidence = 0.3 + 0.05 * i;
        zone.djCount = i;
        zones.append(zone);
    }
    for (const bool spectral : {true, false}) {
        for (const qreal dpr : {1.0, 2.0}) {
            FullWaveformInputs in;
            if (spectral) {
                in.spectral = frames.spectral;
            }
            in.samples = frames.samples;
            in.duration = 300;
            in.analysis = std::make_shared<const AudioAnalysis>(analysis);
            in.cues = {edge, region, painterCue(CueType::drop, 100000), noted};
            in.communityZones = zones;
            auto layers = std::make_shared<FullWaveformLayers>();
            const auto render = [&] {
                QImage image(QSize(960, 240) * dpr, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(dpr);
                image.fill(QColor(6, 6, 16));
                QPainter p(&image);
                FullWaveformPainter(in).paint(p, QSizeF(960, 240));
                return image;
            };
            for (const double zoom : {1.0, 8.0, 64.0}) {
                for (const double progress : {0.0, 0.31, 1.0}) {
                    SCOPED_TRACE(QStringLiteral("%1, ratio %2, zoom %3, playhead %4")
                                     .arg(spectral ? QStringLiteral("frames") : QStringLiteral("samples"))
                                     .arg(dpr)
                                     .arg(zoom)
                                     .arg(progress)
                                     .toStdString());
                    in.zoomLevel = zoom;
                    in.scrollOffset = zoom > 1 ? 0.2 + 0.13 / zoom : 0;
                    in.progress = progress;
                    in.hoverFraction = progress / 2 + 0.1;
                    in.editActive = progress > 0.5;
                    in.placingType = CueType::mixOut;
                    in.selectedCueId = progress > 0 ? std::optional(noted.id) : std::nullopt;
                    in.layers.reset();
                    const QImage plain = render();
                    in.layers = layers;
                    EXPECT_EQ(render(), plain);
                    // A new editor's layers start in the memory of those of the editor closed
                    // before, which still holds that editor's pictures.
                    in.layers = std::make_shared<FullWaveformLayers>();
                    EXPECT_EQ(render(), plain) << "layers in memory kept from others";
                }
            }
        }
    }
}

TEST(MinimapPainterTest, KeptBarsMatchDirectDrawing) {
    AudioAnalysis analysis;
    analysis.duration = 120;
    const WaveformFrames frames = syntheticFrames(analysis, 120);
    auto bars = std::make_shared<WaveformLayerCache>();
    const auto render = [&](double playhead, double viewStart, std::shared_ptr<WaveformLayerCache> cache) {
        QImage image(300, 22, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        MinimapPainter(frames.spectral, frames.samples, playhead, viewStart, 0.25, std::move(cache))
            .paint(p, image.size());
        return image;
    };
    EXPECT_EQ(differingPixels(render(0.4, 0.3, bars), render(0.4, 0.3, nullptr)), 0);
    EXPECT_EQ(differingPixels(render(0.5, 0.3, bars), render(0.5, 0.3, nullptr)), 0);
    EXPECT_EQ(bars->redraws(), 1) << "the playhead moved, the bars stayed";
    EXPECT_EQ(differingPixels(render(0.5, 0.6, bars), render(0.5, 0.6, nullptr)), 0);
    EXPECT_EQ(bars->redraws(), 2) << "the view moved";
}

// The real dialogs, driven as a user would.
TEST(CueDialogsTest, TheRealNoteAndCustomDialogsAnswerWithWhatWasTyped) {
    EditorFixture f("en", false);
    QWidget host;
    host.resize(600, 400);
    host.show();
    std::unique_ptr<CueDialogs> dialogs = makeQtCueDialogs(f.root());
    TrackCue cue = painterCue(CueType::drop, 75400);
    cue.note = QStringLiteral("old");
    QCoro::Task<std::optional<NoteDialogOutcome>> noteTask = dialogs->editNote(&host, cue, true);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dialog = host.findChild<QDialog*>()) && dialog->isVisible(); }, 60000));
    auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("note"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("old"));
    EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("destructive")))
        << "Delete note: the cue has a note";
    saveScreenshot(*dialog, dialog->sizeHint(), QStringLiteral("waveform_note_dialog"));
    field->setPlainText(QStringLiteral("Mix on lows"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("primary")), Qt::LeftButton);
    const std::optional<NoteDialogOutcome> note = QCoro::waitFor(std::move(noteTask));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->action, NoteDialogOutcome::Action::save);
    EXPECT_EQ(note->text, QStringLiteral("Mix on lows"));

    QCoro::Task<std::optional<CustomCueOutcome>> customTask = dialogs->createCustomCue(&host);
    QDialog* custom = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QDialog* d : host.findChildren<QDialog*>()) {
                if (d != dialog && d->isVisible()) {
                    custom = d;
                }
            }
            return custom != nullptr;
        },
        60000));
    custom->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Riser"));
    QTest::mouseClick(custom->findChild<QPushButton*>(QStringLiteral("primary")), Qt::LeftButton);
    const std::optional<CustomCueOutcome> created = QCoro::waitFor(std::move(customTask));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, QStringLiteral("Riser"));
    EXPECT_EQ(created->note, QString());
}

namespace {

void addCuesOfEveryType(EditorFixture& f) {
    qint64 at = 20000;
    for (const CueType type : kAllCueTypes) {
        f.cues().addCue(
            at, QStringLiteral("t1"), type,
            type == CueType::custom ? std::optional<QString>(QStringLiteral("Riser")) : std::nullopt,
            type == CueType::drop ? std::optional<QString>(QStringLiteral("Big one")) : std::nullopt,
            type == CueType::mixOut ? CueSnapMode::bar : CueSnapMode::free);
        at += 32000;
    }
    f.root().get<CueService>().addCue(QStringLiteral("t1"), 150000, CueType::loop, 165000);
}

} // namespace

class EditorScreenshots : public ::testing::TestWithParam<const char*> {};

TEST_P(EditorScreenshots, TheEditorWithCuesGridPlacingBarAndCueList) {
    EditorFixture f(GetParam());
    addCuesOfEveryType(f);
    f.root().get<CueListPanelVisibleHolder>().set(true);
    f.player().emitPosition(std::chrono::milliseconds(70000));
    ExpandedWaveform editor(f.root());
    editor.resize(1400, 330);
    editor.show();
    f.edit().startPlacing(CueType::drop);
    f.edit().cycleSnapMode();
    QCoreApplication::processEvents();
    sendMouse(editor.area(), QEvent::MouseMove, {640, 140}, Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(editor.cueListPanel()->isVisible());
    ASSERT_TRUE(editor.placingBar()->isVisible());
    const QString language = QString::fromLatin1(GetParam());
    EXPECT_FALSE(
        saveScreenshot(editor, editor.size(), QStringLiteral("waveform_editor_") + language).isEmpty());
    // Zoomed in: the minimap and every beat of the grid.
    f.edit().cancel();
    f.root().get<WaveformNotifier>().zoomAt(8, 0.2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(editor, editor.size(), QStringLiteral("waveform_editor_zoomed_") + language)
                     .isEmpty());
}

TEST_P(EditorScreenshots, LoadingAndNoWaveform) {
    EditorFixture f(GetParam(), false);
    ExpandedWaveform editor(f.root());
    editor.resize(900, 250);
    editor.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.emptyView()->isVisible(), true);
    const QString language = QString::fromLatin1(GetParam());
    saveScreenshot(editor, editor.size(), QStringLiteral("waveform_none_") + language);

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    QAction gate; // a plain public signal to wait on
    f.root().get<WaveformNotifier>().setLocalSpectral(
        [&gate](QString) -> QCoro::Task<std::optional<SpectralResult>> {
            co_await signalOrDestroyed(&gate, &QAction::triggered);
            co_return std::nullopt;
        });
    QCoro::Task<> generating = f.root().get<WaveformNotifier>().generateWaveform(nullptr, file.fileName(),
                                                                                 QStringLiteral("t2"), 200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor.loadingView()->isVisible());
    saveScreenshot(editor, editor.size(), QStringLiteral("waveform_loading_") + language);
    gate.trigger();
    QCoro::waitFor(std::move(generating));
    EXPECT_TRUE(editor.editorView()->isVisible()) << "a fallback waveform once the local analysis gave up";
}

INSTANTIATE_TEST_SUITE_P(Languages, EditorScreenshots, ::testing::Values("en", "es"));
