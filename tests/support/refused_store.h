#pragma once

#include "platform/helpers/raw_database.h"

#include <QByteArray>
#include <QString>

// The store's file refuses every write with SQLite's own message of a full disk, from outside the
// program, as a full disk would; the store keeps what it could not write and writes it once the
// refusal is lifted (and it is asked to, or its retry comes round).
inline void refuseStoreWrites(const QString& storePath) {
    RawDatabase db(storePath);
    for (const char* table : {"preferences", "collection_entries"}) {
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            db.exec(QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 BEGIN SELECT "
                                   "RAISE(ABORT, 'database or disk is full'); END")
                        .arg(QLatin1String(table), QLatin1String(op))
                        .toUtf8()
                        .constData());
        }
    }
}

inline void liftStoreRefusal(const QString& storePath) {
    RawDatabase db(storePath);
    for (const char* trigger : {"preferences_INSERT", "preferences_UPDATE", "preferences_DELETE",
                                "collection_entries_INSERT", "collection_entries_UPDATE", "collection_entries_DELETE"}) {
        db.exec(QByteArray("DROP TRIGGER IF EXISTS refuse_") + trigger);
    }
}
