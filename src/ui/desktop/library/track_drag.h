#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>

// The program's own drag of library tracks (rows onto folders, onto the set): a list of track
// ids under one MIME type. Nothing else is read as track ids.
namespace TrackDrag {

inline constexpr const char* kMimeType = "application/x-mirevo-track-ids";

// The ids one per line, in the order given (the order the rows are shown in).
QByteArray encode(const QStringList& trackIds);
// The ids of the program's own drag, without blanks and repeats; empty for any other data.
QStringList decode(const QMimeData* data);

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

    const QStringList& trackIds() const { return m_ids; }
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QStringList m_ids;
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
