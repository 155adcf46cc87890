/*
 * Turns icon names into glyphs of the Material Icons font and draws them as text, directly on a
 * painter or into pixmaps and icons. A name goes through a fixed table first, then through the
 * table without its style suffix, and last through the font's own ligatures, whose results are
 * remembered. The font is registered on first use and the attempt is made only once per process.
 * If it fails, painting does nothing and icons stay blank. The font state, the table and the
 * remembered names are function-local statics shared by all callers.
 */
#include "ui/desktop/shell/material_icons.h"

#include "platform/debug_console.h"

#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <optional>

namespace {
const char* const kDefaultFontPath =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Code points of the glyphs the program draws (from the font's own name table).
const QHash<QString, char16_t>& codePoints() {
    static const QHash<QString, char16_t> table{
        {QStringLiteral("open_in_new"), 0xe89e},    {QStringLiteral("drag_indicator"), 0xe945},
        {QStringLiteral("drag_handle"), 0xe25d},    {QStringLiteral("sort"), 0xe164},
        {QStringLiteral("show_chart"), 0xe6e1},     {QStringLiteral("grid_on"), 0xe3ec},
        {QStringLiteral("link"), 0xe157},           {QStringLiteral("save"), 0xe161},
        {QStringLiteral("stop"), 0xe047},           {QStringLiteral("library_add"), 0xe02e},
        {QStringLiteral("wb_sunny"), 0xe430},       {QStringLiteral("dark_mode"), 0xe51c},
        {QStringLiteral("trending_up"), 0xe8e5},    {QStringLiteral("report"), 0xe160},
        {QStringLiteral("library_music"), 0xe030}, {QStringLiteral("auto_awesome"), 0xe65f},
        {QStringLiteral("music_off"), 0xe440},     {QStringLiteral("play_circle_filled"), 0xe038},
        {QStringLiteral("speed"), 0xe9e4},         {QStringLiteral("bolt"), 0xea0b},
        {QStringLiteral("push_pin"), 0xf10d},      {QStringLiteral("tune"), 0xe429},
        {QStringLiteral("donut_large"), 0xe917},   {QStringLiteral("account_tree"), 0xe97a},
        {QStringLiteral("history"), 0xe889},       {QStringLiteral("insights"), 0xf092},
        {QStringLiteral("settings"), 0xe8b8},      {QStringLiteral("folder"), 0xe2c7},
        {QStringLiteral("equalizer"), 0xe01d},     {QStringLiteral("queue_music"), 0xe03d},
        {QStringLiteral("dashboard"), 0xe871},     {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("check"), 0xe5ca},         {QStringLiteral("arrow_drop_down"), 0xe5c5},
        {QStringLiteral("open_in_full"), 0xf1ce},  {QStringLiteral("fullscreen_exit"), 0xe5d1},
        {QStringLiteral("file_download"), 0xe2c4}, {QStringLiteral("error_outline"), 0xe001},
        {QStringLiteral("search"), 0xe8b6},        {QStringLiteral("keyboard"), 0xe312},
        {QStringLiteral("minimize"), 0xe931},      {QStringLiteral("crop_square"), 0xe3c6},
        {QStringLiteral("filter_none"), 0xe3e0},   {QStringLiteral("info_outline"), 0xe88f},
        {QStringLiteral("check_circle"), 0xe86c},  {QStringLiteral("sync"), 0xe627},
        {QStringLiteral("favorite"), 0xe87d},      {QStringLiteral("favorite_border"), 0xe87e},
        {QStringLiteral("edit"), 0xe3c9},          {QStringLiteral("smartphone"), 0xe32c},
        {QStringLiteral("cloud"), 0xe2bd},         {QStringLiteral("speaker"), 0xe32d},
        {QStringLiteral("sticky_note_2"), 0xf1fc}, {QStringLiteral("music_note"), 0xe405},
        {QStringLiteral("warning_amber"), 0xf083}, {QStringLiteral("warning"), 0xe002},
        {QStringLiteral("arrow_upward"), 0xe5d8},  {QStringLiteral("arrow_downward"), 0xe5db},
        {QStringLiteral("add"), 0xe145},           {QStringLiteral("folder_open"), 0xe2c8},
        {QStringLiteral("file_open"), 0xeaf3},     {QStringLiteral("search_off"), 0xea76},
        {QStringLiteral("play_arrow"), 0xe037},    {QStringLiteral("auto_fix_high"), 0xe663},
        {QStringLiteral("edit_note"), 0xe745},     {QStringLiteral("note_add"), 0xe89c},
        {QStringLiteral("content_copy"), 0xe14d},  {QStringLiteral("folder_off"), 0xeb83},
        {QStringLiteral("delete_outline"), 0xe92e}, {QStringLiteral("remove_circle_outline"), 0xe15d},
        {QStringLiteral("star"), 0xe838},          {QStringLiteral("create_new_folder"), 0xe2cc},
        {QStringLiteral("upload_file"), 0xe9fc},   {QStringLiteral("download"), 0xf090},
        {QStringLiteral("lightbulb"), 0xe0f0},     {QStringLiteral("lightbulb_outline"), 0xe90f},
        {QStringLiteral("keyboard_return"), 0xe31b},
        {QStringLiteral("album"), 0xe019}, {QStringLiteral("disc_full"), 0xe610},
        {QStringLiteral("flag"), 0xe153},
        {QStringLiteral("surround_sound"), 0xe049}, {QStringLiteral("table_chart"), 0xe265},
        {QStringLiteral("cloud_done"), 0xe2bf}, {QStringLiteral("cloud_off"), 0xe2c1},
        {QStringLiteral("cloud_sync"), 0xeb5a}, {QStringLiteral("chevron_right"), 0xe5cc},
        {QStringLiteral("analytics"), 0xef3e}, {QStringLiteral("waves"), 0xe176},
        {QStringLiteral("playlist_play"), 0xe05f}, {QStringLiteral("hearing"), 0xe023},
        {QStringLiteral("delete"), 0xe872}, {QStringLiteral("backup"), 0xe864},
        {QStringLiteral("info"), 0xe88e}, {QStringLiteral("code"), 0xe86f},
        {QStringLiteral("language"), 0xe894}, {QStringLiteral("cloud_outlined"), 0xe2c2},
        {QStringLiteral("cloud_queue"), 0xe2c2},
        {QStringLiteral("arrow_forward"), 0xe5c8}, {QStringLiteral("insert_drive_file"), 0xe24d},
        {QStringLiteral("style"), 0xe41d},
        {QStringLiteral("add_circle_outline"), 0xe148}, {QStringLiteral("swap_horiz"), 0xe8d4},
        {QStringLiteral("piano"), 0xe521},
        {QStringLiteral("timer"), 0xe425}, {QStringLiteral("restore"), 0xe8b3},
        {QStringLiteral("label"), 0xe892}, {QStringLiteral("timeline"), 0xe922},
        {QStringLiteral("computer"), 0xe30a},
        {QStringLiteral("schedule"), 0xe8b5}, {QStringLiteral("calendar_today"), 0xe935},
        {QStringLiteral("verified"), 0xef76}, {QStringLiteral("cancel"), 0xe5c9},
        {QStringLiteral("error"), 0xe000},
        {QStringLiteral("headphones"), 0xf01f}, {QStringLiteral("nightlife"), 0xea62},
        {QStringLiteral("celebration"), 0xea65}, {QStringLiteral("local_fire_department"), 0xef55},
        {QStringLiteral("palette"), 0xe40a}, {QStringLiteral("add_circle"), 0xe147},
        {QStringLiteral("arrow_drop_down_circle"), 0xe5c6}, {QStringLiteral("expand_more"), 0xe5cf},
        {QStringLiteral("cleaning_services"), 0xf0ff}, {QStringLiteral("copy_all"), 0xe2ec},
        {QStringLiteral("content_paste"), 0xe14f}, {QStringLiteral("circle"), 0xef4a},
        {QStringLiteral("folder_copy"), 0xebbd}, {QStringLiteral("desktop_windows"), 0xe30c},
        {QStringLiteral("location_on"), 0xe0c8}, {QStringLiteral("playlist_add"), 0xe03b},
        {QStringLiteral("remove"), 0xe15b}, {QStringLiteral("compare_arrows"), 0xe915},
        {QStringLiteral("arrow_back"), 0xe5c4}, {QStringLiteral("category"), 0xe574},
        {QStringLiteral("diamond"), 0xead5}, {QStringLiteral("filter_list"), 0xe152},
        {QStringLiteral("pause"), 0xe034}, {QStringLiteral("person"), 0xe7fd},
        {QStringLiteral("rocket_launch"), 0xeb9b}, {QStringLiteral("title"), 0xe264},
        {QStringLiteral("volume_up"), 0xe050}, {QStringLiteral("picture_as_pdf"), 0xe415},
        // The history page.
        {QStringLiteral("trending_up"), 0xe8e5}, {QStringLiteral("stop"), 0xe047},
        {QStringLiteral("expand_less"), 0xe5ce}, {QStringLiteral("cloud_download"), 0xe2c0},
        {QStringLiteral("play_circle_outline"), 0xe039}, {QStringLiteral("open_in_new"), 0xe89e},
        {QStringLiteral("event"), 0xe878}, {QStringLiteral("access_time"), 0xe192},
    };
    return table;
}

// An empty family together with tried set means that loading failed. The two are kept apart so
// that a missing font is looked for and logged once, not on each paint.
struct FontState {
    bool tried = false;
    QString family;
};

FontState& fontState() {
    // One font registration per process: the font database itself is process-wide.
    static FontState state;
    return state;
}

// The font names every icon: the text of the name is one ligature that becomes the icon's glyph.
// Shaped once per name, the glyph is found again among the code points of the font's private use
// area, so a name the table above lacks still draws (and lands in the table of found names).
struct FontNames {
    // The mutex covers both hashes below; fontCodePoint holds it for the whole lookup, shaping
    // included.
    QMutex mutex;
    // An entry holding nullopt is a remembered miss, which differs from a name that has no entry
    // because nobody has asked for it yet.
    QHash<QString, std::optional<char16_t>> found;
    // Reverse map from glyph index to code point. It stays empty until the first name has to be
    // shaped.
    QHash<quint32, char16_t> codePointOfGlyph;
};

FontNames& fontNames() {
    static FontNames names;
    return names;
}

// Lays the name out as text and checks whether the font merged it into one glyph, then translates
// that glyph back to a code point. The caller must hold names.mutex, as the reverse map is filled
// here. The size of 24 has no bearing on the result, because only glyph indexes are compared.
std::optional<char16_t> shapeName(const QString& name, FontNames& names) {
    const QFont font = MaterialIcons::font(24);
    QTextLayout layout(name, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // A name the font knows collapses into exactly one glyph in one run. An unknown name stays a
    // row of separate letters, so more than one glyph means that there is no such icon.
    if (runs.size() != 1 || runs.first().glyphIndexes().size() != 1) {
        return std::nullopt;
    }
    // The scan of the private use area, 0xE000 to 0xF8FE, is costly, so it is done once and kept
    // for later names. Glyph 0 is the font's "missing" glyph and is skipped; otherwise a name
    // shaped to it would count as found. If several code points share a glyph the highest one is
    // kept, which draws the same picture.
    if (names.codePointOfGlyph.isEmpty()) {
        const QRawFont raw = QRawFont::fromFont(font);
        for (char16_t c = 0xE000; c < 0xF8FF; ++c) {
            const QList<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(c)));
            if (!glyphs.isEmpty() && glyphs.first() != 0) {
                names.codePointOfGlyph.insert(glyphs.first(), c);
            }
        }
    }
    // A single glyph can still fail here: a one-letter name also shapes to one glyph, but an
    // ordinary letter glyph is not among those of the private use area.
    const auto it = names.codePointOfGlyph.constFind(runs.first().glyphIndexes().first());
    return it == names.codePointOfGlyph.constEnd() ? std::nullopt : std::optional<char16_t>(it.value());
}

// Returns the remembered answer or shapes the name once. An empty name or a font that did not load
// ends the lookup before the cache, so neither is recorded as a miss.
std::optional<char16_t> fontCodePoint(const QString& name) {
    if (name.isEmpty() || !MaterialIcons::ensureLoaded()) {
        return std::nullopt;
    }
    FontNames& names = fontNames();
    // Taking this lock and then calling shapeName cannot deadlock through MaterialIcons::font(),
    // since neither that nor ensureLoaded() takes the mutex.
    QMutexLocker lock(&names.mutex);
    if (const auto it = names.found.constFind(name); it != names.found.constEnd()) {
        return it.value();
    }
    const std::optional<char16_t> found = shapeName(name, names);
    // Misses are stored as well, which spares a second shaping and limits the log message below to
    // once per name.
    names.found.insert(name, found);
    if (!found) {
        debugLog(QStringLiteral("[Icons] No icon named %1 in the Material Icons font; it stays blank.").arg(name));
    }
    return found;
}
} // namespace

namespace MaterialIcons {

// An environment variable that is set but empty counts as unset. Changing it after the first load
// attempt has no effect on the font in use.
QString fontPath() {
    const QString overridden = qEnvironmentVariable("MIREVO_ICON_FONT");
    return overridden.isEmpty() ? QString::fromLatin1(kDefaultFontPath) : overridden;
}

// Returns whether the font is usable. Only the first call touches the disk and the font database;
// later calls just test the stored family name.
bool ensureLoaded() {
    FontState& state = fontState();
    if (!state.tried) {
        state.tried = true;
        const QString path = fontPath();
        // A missing file and a file that Qt cannot register both end up with id -1, hence with no
        // families, and share the one failure path below.
        const int id = QFile::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
        if (families.isEmpty()) {
            debugLog(
                QStringLiteral("[Icons] Material Icons font not found at %1; icons stay blank. Install the "
                               "package fonts-material-design-icons-iconfont or set MIREVO_ICON_FONT.")
                    .arg(path));
        } else {
            state.family = families.first();
        }
    }
    return !state.family.isEmpty();
}

QFont font(qreal pixelSize) {
    ensureLoaded();
    QFont f(fontState().family.isEmpty() ? QStringLiteral("Material Icons") : fontState().family);
    // Qt rejects pixel sizes of zero or less, so the rounded size is raised to at least 1: 13.6
    // becomes 14 and 0.3 becomes 1.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    // Without font merging Qt does not take a glyph the font lacks from some other font, which
    // would put an unrelated symbol or letters in place of the icon.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

// Returns the one-character string to draw for a name, or an empty string if no lookup finds it.
// The full name goes first because stripping would lose a distinct variant: "cloud_outlined" is
// 0xe2c2, whereas "cloud" is 0xe2bd.
QString glyph(const QString& name) {
    // A variant with a glyph of its own ("cloud_outlined") before the regular one.
    if (const auto it = codePoints().constFind(name); it != codePoints().constEnd()) {
        return QString(QChar(it.value()));
    }
    QString base = name;
    // At most one suffix is removed. "settings_rounded" is not in the table, loses its last 8
    // characters and is found as "settings", 0xe8b8.
    for (const char* suffix : {"_rounded", "_outlined", "_sharp"}) {
        if (base.endsWith(QLatin1String(suffix))) {
            base.chop(int(qstrlen(suffix)));
            break;
        }
    }
    if (const auto it = codePoints().constFind(base); it != codePoints().constEnd()) {
        return QString(QChar(it.value()));
    }
    // Any other name is looked up in the font's own table of names, once.
    const std::optional<char16_t> found = fontCodePoint(base);
    if (!found) {
        return QString();
    }
    return QString(QChar(*found));
}

// Centres the glyph in the box; its size comes from pixelSize alone, so a larger box adds only
// empty space. Without the font it returns early, as the text would otherwise be drawn in a
// substitute font. An unknown name yields an empty string and draws nothing.
void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& color, qreal pixelSize) {
    if (!ensureLoaded()) {
        return;
    }
    // Font and pen are put back afterwards, so callers can go on drawing with their own settings.
    painter.save();
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, glyph(name));
    painter.restore();
}

QPixmap pixmap(const QString& name, const QColor& color, int pixelSize, qreal devicePixelRatio) {
    // The pixmap holds pixelSize times the ratio in real pixels: 16 at a ratio of 2.0 gives 32 ×
    // 32. The ratio is set before the painter is created, so the drawing below works in logical
    // units from 0 to 16.
    QPixmap pm(QSize(pixelSize, pixelSize) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents, so it must be cleared before only the glyph is painted
    // on it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p, QRectF(0, 0, pixelSize, pixelSize), name, color, pixelSize);
    return pm;
}

// Rendered at a fixed ratio of 2.0, independent of the screen, so that the icon has enough pixels
// for displays scaled up to 200 %.
QIcon icon(const QString& name, const QColor& color, int pixelSize) {
    return QIcon(pixmap(name, color, pixelSize, 2.0));
}

} // namespace MaterialIcons
