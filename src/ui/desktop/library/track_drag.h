#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QSet>
#include <QString>
#include <QStringList>

#include "domain/track_index.h"

#include <functional>
#include <optional>

// The program's own drag of library tracks (rows onto folders, onto the set): a list of track
// ids under one MIME type. Nothing else is read as track ids.
namespace TrackDrag {

inline constexpr const char* kMimeType = "application/x-mirevo-track-ids";

// The ids one per line, in the order given (the order the rows are shown in).
QByteArray encode(const QStringList& trackIds);
// The ids of the program's own drag, without blanks and repeats; empty for any other data.
QStringList decode(const QMimeData* data);
// Whether any id decode() gives passes `test`: a drag of the table's rows is read only as far as
// the first that does.
bool anyOf(const QMimeData* data, const std::function<bool(const QString&)>& test);

} // namespace TrackDrag

// The data of a drag of rows made here. A drag of the whole library holds 50,000 ids: they
// travel as the list itself, shared with every drop target of this program, and become the
// text of the MIME type only when something asks for its bytes (another program, a target
// reading the text).
class TrackDragData : public QMimeData {
    Q_OBJECT
public:
    // `trackIds` as the rows show them: no blanks, no repeats (they are not checked again).
    explicit TrackDragData(QStringList trackIds) : m_ids(std::move(trackIds)) {}
    // The ids of the rows of `rows` that `selection` holds, in the rows' order. Picking 50,000
    // rows out of the table is no work for the drag's start: the list is made when a target first
    // asks for it (a drop), and a target that only wants to know whether any of them suits it
    // reads the rows until one does. Both are snapshots: the table may change meanwhile.
    TrackDragData(TrackIndex rows, QSet<QString> selection)
        : m_rows(std::move(rows)), m_selection(std::move(selection)) {}

    const QStringList& trackIds() const;
    // The rows and the selection the ids are read from, until the list is made.
    struct Rows {
        TrackIndex rows;
        QSet<QString> selection;
    };
    // How many ids the second constructor's data carries: the rows of `rows` that `selection`
    // holds (one pass over the rows, so not for a drag's start).
    static qsizetype countOf(const TrackIndex& rows, const QSet<QString>& selection);
    bool anyTrack(const std::function<bool(const QString&)>& test) const;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    friend class TrackDragIds;

    mutable std::optional<QStringList> m_ids;
    TrackIndex m_rows;
    QSet<QString> m_selection;
};

// The ids of a drag taken as shared copies on the UI thread, to be read in any thread: a drop
// of 50,000 rows has them listed in a worker, not while the window waits. The mime data itself
// is read once, here.
class TrackDragIds {
public:
    explicit TrackDragIds(const QMimeData* data);
    // What TrackDrag::decode() gives for the data.
    QStringList read() const;
    // Whether any id read() gives passes `test`, reading only as far as the first that does.
    bool anyOf(const std::function<bool(const QString&)>& test) const;

private:
    std::optional<QStringList> m_ids; // the list itself, when the drag has made it
    std::optional<TrackDragData::Rows> m_rows;
    QByteArray m_text; // the bytes of the type, from any other data
};

// What a drop target learned of the drag over it, worked out once when the drag enters and
// answered from memory on every move after it: a move of the pointer must not read 50,000 ids
// again. A new drag (another data object, or any drag after clear(), which a leave and a drop
// call) is read afresh.
template <class T> class PerDragCache {
public:
    template <class Read> const T& get(const QMimeData* data, Read read) {
        if (!m_data || m_data != data) {
            m_value = read(data);
            m_data = data;
        }
        return m_value;
    }
    void clear() {
        m_data = nullptr;
        m_value = T();
    }

private:
    const QMimeData* m_data = nullptr;
    T m_value{};
};
