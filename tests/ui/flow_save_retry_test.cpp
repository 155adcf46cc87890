#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "providers/flow_designer_provider.h"
#include "providers/saved_sessions_provider.h"
#include "support/refused_store.h"
#include "support/test_data.h"
#include "support/test_root.h"
#include "support/widget_tap.h"
#include "ui/desktop/flow/flow_shell_hooks.h"
#include "ui/desktop/flow/flow_toolbar.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/desktop_sidebar.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "shell_test_support.h"

#include <QPushButton>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <memory>

namespace flow_save_retry_test {

const QString kSessionsKey = QString::fromLatin1(SavedSessionsNotifier::kStorageKey);

// The window on the flow designer's page with a set of three tracks, over a store whose file
// refuses writes as a full disk does when asked to.
class FlowWindow {
public:
    FlowWindow() {
        root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
        auto service = std::make_unique<RecordingWindowService>();
        window = service.get();
        root().setWindowService(std::move(service));
        installFlowShellHooks(root().get<ShellHooks>(), root());
        shell = std::make_unique<DesktopShell>(root());
        shell->resize(1400, 900);
        shell->show();
        QTest::mouseClick(shell->sidebar()->pageButtons()[3], Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return (toolbar = shell->findChild<FlowToolbar*>()) != nullptr; }, 60000));
        designer().newSession(QStringLiteral("Friday"));
        designer().addTracks({mixingTrack("a"), mixingTrack("b"), mixingTrack("c")});
    }

    AppRoot& root() { return t.root(); }
    FlowDesignerNotifier& designer() { return root().get<FlowDesignerNotifier>(); }
    bool unsavedMark() { return toolbar->modifiedDot()->isVisible(); }

    // Save in the toolbar while the disk is full: the store refuses the set and keeps it.
    void saveWhileTheDiskIsFull() {
        refuseStoreWrites(t.storePath());
        tapCentre(toolbar->saveButton());
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return t.prefs().unsavedReason(kSessionsKey).has_value(); }, 60000));
        QTest::qWait(20); // the save's failure reaches the designer
    }
    // Space again: the store's retry writes what it kept.
    void makeRoom() {
        t.prefs().flush(); // every write made while the disk was full has failed
        QCoreApplication::processEvents();
        liftStoreRefusal(t.storePath());
        EXPECT_TRUE(QCoro::waitFor(t.prefs().retryUnsaved()));
    }

    QWidget* question(const char* name) {
        for (OverlayLayer* layer : OverlayLayer::openModals(shell.get())) {
            if (layer->card()->objectName() == QLatin1String(name)) {
                return layer->card();
            }
        }
        return nullptr;
    }
    void answer(const char* questionName, const char* button) {
        QWidget* card = question(questionName);
        ASSERT_NE(card, nullptr) << questionName;
        QTest::mouseClick(card->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }
    bool destroyed() const { return window->calls.contains(QStringLiteral("destroy")); }

    // The sessions the store holds after the window went, as the next start reads them.
    QList<SavedSession> storedAfterRestart() {
        shell.reset();
        t.restart();
        QCoro::waitFor(root().get<SavedSessionsNotifier>().loadFromDisk());
        return root().get<SavedSessionsNotifier>().state();
    }

    TestRoot t;
    RecordingWindowService* window = nullptr;
    std::unique_ptr<DesktopShell> shell;
    FlowToolbar* toolbar = nullptr;
};

QStringList trackIdsOf(const SavedSession& session) {
    QStringList ids;
    for (const TrackMeta& track : session.tracks) {
        ids.append(track.id);
    }
    return ids;
}

// Saved while the disk was full, written by the store once there was room: the set is saved,
// the toolbar says so, and the window closes without a question.
TEST(FlowSaveRetry, ASetTheStoresRetryWroteIsSavedAndTheCloseAsksNothing) {
    FlowWindow w;
    ASSERT_NE(w.toolbar, nullptr);
    EXPECT_TRUE(w.unsavedMark());
    w.saveWhileTheDiskIsFull();
    EXPECT_TRUE(w.unsavedMark()) << "not stored yet";
    w.makeRoom();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.unsavedMark(); }, 60000))
        << "the retry's write reaches the designer";
    w.window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.destroyed(); }, 60000))
        << "asked: " << (w.question("flowUnsavedQuestion") ? "the set's question" : "nothing");
    const QList<SavedSession> stored = w.storedAfterRestart();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name, QStringLiteral("Friday"));
    EXPECT_EQ(trackIdsOf(stored.first()), (QStringList{"a", "b", "c"}));
}

// Still no room at the close. The set's question offers to discard only what the store does not
// keep; the saved set is the store's question's to retry or give up, so a Discard never ends
// with the discarded set stored after all.
TEST(FlowSaveRetry, AtTheCloseTheSetsQuestionCoversOnlyWhatTheStoreDoesNotKeep) {
    const struct {
        const char* name;
        bool editedSince;
    } cases[] = {{"nothing changed since the save", false}, {"a track added since the save", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowWindow w;
        ASSERT_NE(w.toolbar, nullptr);
        w.saveWhileTheDiskIsFull();
        if (c.editedSince) {
            w.designer().addTrack(mixingTrack("late"));
        }
        w.window->close();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.question("flowUnsavedQuestion") || w.question("unsavedChangesDialog"); }, 60000));
        EXPECT_EQ(w.question("flowUnsavedQuestion") != nullptr, c.editedSince);
        if (c.editedSince) {
            w.answer("flowUnsavedQuestion", "discardButton");
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return w.question("unsavedChangesDialog") != nullptr; }, 60000));
        }
        liftStoreRefusal(w.t.storePath());
        w.answer("unsavedChangesDialog", "retryButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.destroyed(); }, 60000));
        const QList<SavedSession> stored = w.storedAfterRestart();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(trackIdsOf(stored.first()), (QStringList{"a", "b", "c"})) << "what Save was pressed for";
    }
}

} // namespace flow_save_retry_test
