#include "models/undo_action.h"
#include "platform/json.h"

#include <gtest/gtest.h>

namespace {

TEST(UndoAction, RecordsAnOverrideEditAndWritesItsFieldsInOrder) {
    const Timestamp at = *Timestamp::parseIso(QStringLiteral("2024-06-10T08:15:00.250"));
    const UndoAction action = UndoAction::forOverride(QStringLiteral("abc"), R"({"style": null})",
                                                      R"({"style":"Deep House","bpmAdjust":0.0})",
                                                      QStringLiteral("genre → Deep House"), at);
    EXPECT_EQ(action.id, QStringLiteral("abc_%1").arg(at.msecSinceEpoch()));
    EXPECT_EQ(action.type, QStringLiteral("override"));
    EXPECT_EQ(action.targetId, QStringLiteral("abc"));
    EXPECT_EQ(
        action.toJson(),
        QStringLiteral(
            R"({"id":"abc_%1","type":"override","targetId":"abc","oldValue":{"style":null},)"
            R"("newValue":{"style":"Deep House","bpmAdjust":0.0},"timestamp":"2024-06-10T08:15:00.250",)"
            R"("description":"genre → Deep House"})")
            .arg(at.msecSinceEpoch())
            .toUtf8());
}

TEST(UndoAction, RefusesValuesThatAreNotJsonObjects) {
    for (const QByteArray& bad :
         {QByteArray("[]"), QByteArray("null"), QByteArray("{\"style\":"), QByteArray()}) {
        EXPECT_THROW(UndoAction::forOverride(QStringLiteral("t"), bad, "{}", QString()), JsonError)
            << bad.constData();
        EXPECT_THROW(UndoAction::forOverride(QStringLiteral("t"), "{}", bad, QString()), JsonError)
            << bad.constData();
    }
    UndoAction edited = UndoAction::forOverride(QStringLiteral("t"), "{}", "{}", QString());
    edited.newValue = "{\"a\":1}, {\"b\":2}"; // would splice a second value into the record
    EXPECT_THROW(edited.toJson(), JsonError);
}

} // namespace
