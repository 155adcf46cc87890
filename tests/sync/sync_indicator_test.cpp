/*
 * Checks the sync indicator, the dialog that asks about remote changes, and how both are wired
 * into the app, in English and Spanish. The text tests pass hand-made CloudSyncState and
 * SyncSummary values to plain functions. The widget tests set the status on the root's
 * CloudSyncService and watch the indicator follow. The dialog tests start askMobileConfirm as a
 * coroutine, receive the card through confirmShown, answer it with a click or a key, and run the
 * event loop until the result arrives. The last tests clear the backend variables first and check
 * what is said when no backend is set.
 */
#include "ui/desktop/sync/sync_status_indicator.h"

#include "app/mirevo_app.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/cloud_sync_provider.h"
#include "services/cloud_sync_service.h"
#include "services/http_client_test_server.h"
#include "support/screenshot.h"
#include "support/test_root.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/settings/settings_screen.h"
#include "ui/desktop/sync/sync_hooks.h"
#include "ui/desktop/sync/sync_now.h"
#include "ui/shell_test_support.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

// A minute is 60'000'000 microseconds. A negative count gives a time ahead of `now`: -30 is half
// an hour in the future.
Timestamp minutesAgo(const Timestamp& now, qint64 minutes) {
    return Timestamp{now.usecSinceEpoch - minutes * 60'000'000};
}

// Sets just these three fields and leaves the rest at their defaults. Without `last` there is no
// age to tell, so an idle state reads "Click to sync". The helpers below take a state by value and
// return it changed, so they can be wrapped around this one.
CloudSyncState stateOf(SyncStatus status, int pending = 0, std::optional<Timestamp> last = std::nullopt) {
    CloudSyncState s;
    s.status = status;
    s.pendingRemoteTotal = pending;
    s.lastSyncTime = last;
    return s;
}

// The last sync dated on a backend whose clock is `minutes` behind this computer's.
CloudSyncState backendBehind(CloudSyncState state, qint64 minutes) {
    // The offset is negative for a backend that is behind: 10 minutes give -600'000'000, and -5, a
    // backend ahead, gives +300'000'000.
    state.backendClockOffsetUsec = -minutes * 60'000'000;
    return state;
}

CloudSyncState keyRefused(CloudSyncState state) {
    state.keyRejected = true;
    return state;
}

CloudSyncState withoutBackend(CloudSyncState state) {
    state.backendSet = false;
    return state;
}

// Waits for the change of language to finish, so that texts read after this call are in the new
// one.
void setLanguage(AppRoot& root, const char* code) {
    QCoro::waitFor(root.get<LocaleNotifier>().setLocale(QString::fromLatin1(code)));
}

} // namespace

TEST(SyncIndicatorTexts, TooltipForEachStateAndAge) {
    // One `now` serves both for making the cases and for asking for the tooltips, so the ages are
    // exact however long the test takes.
    const Timestamp now = Timestamp::now();
    struct Case {
        CloudSyncState state;
        const char* english;
        const char* spanish;
    };
    // 59 and 60 minutes lie on either side of the change from minutes to hours, and a time in the
    // future reads "just now". The last three cases correct the age by the backend's clock:
    // stamped 12 minutes ago on a clock 10 behind is 2 minutes old, and stamped 10 minutes ago on
    // a clock 5 ahead is 15 minutes old.
    const Case cases[] = {
        {stateOf(SyncStatus::error), "Connection error — click to retry",
         "Error de conexión — click para reintentar"},
        {stateOf(SyncStatus::syncing), "Syncing...", "Sincronizando..."},
        {stateOf(SyncStatus::pending, 0), "Local changes pending — click to sync",
         "Cambios locales pendientes — click para sincronizar"},
        {stateOf(SyncStatus::pending, 4), "4 updates available — click to sync",
         "Hay 4 novedades — click para sincronizar"},
        {stateOf(SyncStatus::pending, 1), "1 update available — click to sync",
         "Hay 1 novedad — click para sincronizar"},
        // Where the key is set, never the key itself.
        {keyRefused(stateOf(SyncStatus::error)),
         "Sync key rejected — it is set as sync_signing_key or in MIREVO_SYNC_KEY",
         "Clave de sincronización rechazada — se configura en sync_signing_key o en MIREVO_SYNC_KEY"},
        // Without a backend a change waits for nothing a click could do.
        {withoutBackend(stateOf(SyncStatus::pending, 0)), "No cloud backend set — sync is off",
         "Sin backend en la nube — sincronización desactivada"},
        {withoutBackend(stateOf(SyncStatus::error)), "No cloud backend set — sync is off",
         "Sin backend en la nube — sincronización desactivada"},
        {stateOf(SyncStatus::idle), "Click to sync", "Click para sincronizar"},
        {stateOf(SyncStatus::success, 0, minutesAgo(now, 59)), "Synced 59 min ago",
         "Sincronizado Hace 59 min"},
        {stateOf(SyncStatus::success, 0, minutesAgo(now, 60)), "Synced 1h ago", "Sincronizado Hace 1h"},
        {stateOf(SyncStatus::idle, 0, minutesAgo(now, -30)), "Synced just now", "Sincronizado ahora mismo"},
        {backendBehind(stateOf(SyncStatus::success, 0, minutesAgo(now, 10)), 10), "Synced 0 min ago",
         "Sincronizado Hace 0 min"},
        {backendBehind(stateOf(SyncStatus::success, 0, minutesAgo(now, 12)), 10), "Synced 2 min ago",
         "Sincronizado Hace 2 min"},
        {backendBehind(stateOf(SyncStatus::success, 0, minutesAgo(now, 10)), -5), "Synced 15 min ago",
         "Sincronizado Hace 15 min"},
    };
    const AppLocalizationsEn english;
    const AppLocalizationsEs spanish;
    for (const Case& c : cases) {
        // The expected texts hold dashes and accents as UTF-8 bytes, so they must be decoded as
        // UTF-8 and not as Latin-1.
        EXPECT_EQ(syncIndicatorTooltip(c.state, now, english), QString::fromUtf8(c.english));
        EXPECT_EQ(syncIndicatorTooltip(c.state, now, spanish), QString::fromUtf8(c.spanish));
    }
    // The alpha 0x3D is 61 of 255, a white at about 24%. A pending change without a backend gets
    // this same faint colour, since it calls for no click.
    EXPECT_EQ(syncIndicatorLook(stateOf(SyncStatus::idle)).color, QColor(255, 255, 255, 0x3D));
    EXPECT_EQ(syncIndicatorLook(withoutBackend(stateOf(SyncStatus::pending))).color, QColor(255, 255, 255, 0x3D));
    EXPECT_EQ(syncIndicatorLook(stateOf(SyncStatus::success, 0, now)).color, QColor(0xFF22C55Eu));
}

TEST(SyncIndicatorTexts, TilesInTheTablesOrderWithTheirWidths) {
    // The favourite goes in first and also comes first by alphabet, yet the session tile is
    // expected first: the order is that of the categories' own table. A key the table does not
    // know is dropped, so three entries give two tiles.
    SyncSummary summary;
    summary.insert(QStringLiteral("favorite_removed"), 1);
    summary.insert(QStringLiteral("session_added"), 2);
    summary.insert(QStringLiteral("unknown_key"), 7);
    const QList<SyncCategoryItem> items = syncCategoryItems(summary, false);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].label, QStringLiteral("New sessions"));
    EXPECT_EQ(items[0].count, 2);
    EXPECT_EQ(items[1].label, QStringLiteral("Favorites removed"));
    EXPECT_EQ(items[1].emoji, QString::fromUtf16(u"\U0001F494"));
    EXPECT_EQ(syncCategoryItems(summary, true)[0].label, QStringLiteral("Sesiones nuevas"));
    // The two widths agree with a row of 372 and gaps of 8: (372 - 8) / 2 is 182, and (372 - 16) /
    // 3 is 118.67, so four tiles are as wide as three in a row would be.
    EXPECT_DOUBLE_EQ(syncTileWidth(2), 182.0);
    EXPECT_NEAR(syncTileWidth(4), 118.67, 0.01);
}

// Gives each test a root in a folder of its own and a dark host for the widgets. The host is
// declared after the root and so is destroyed before it: an indicator still parented to the host
// never outlives the root it was given.
class SyncIndicatorWidgetTest : public ::testing::Test {
protected:
    SyncIndicatorWidgetTest() {
        // The variables of the machine running the tests must not decide which backend or key they
        // see.
        qunsetenv("MIREVO_CLOUD_URL");
        qunsetenv("MIREVO_SYNC_KEY");
        // A backend is set (nothing is sent to it): the indicator shows the sync's states.
        root().settings().setCloudBackendUrl(QStringLiteral("http://127.0.0.1:9"));
        m_host.resize(640, 480);
        m_host.setObjectName(QStringLiteral("syncTestHost"));
        m_host.setAttribute(Qt::WA_StyledBackground, true);
        // The selector names the host, so its colour is not handed down to the indicator or the
        // dialog inside it.
        m_host.setStyleSheet(QStringLiteral("#syncTestHost { background: #0a0a0a; }"));
    }
    AppRoot& root() { return m_root.root(); }
    CloudSyncService& sync() { return root().get<CloudSyncService>(); }

    TestRoot m_root;
    QWidget m_host;
};

// Sets each status straight on the service, without running a sync, and expects the indicator to
// have followed by the time setStatus returns.
TEST_F(SyncIndicatorWidgetTest, ShowsEachStateSpinsOnlyWhileSyncingAndIgnoresClicksThen) {
    for (const char* language : {"en", "es"}) {
        setLanguage(root(), language);
        auto* indicator = new SyncStatusIndicator(root(), &m_host);
        const Timestamp now = Timestamp::now();
        // With a fixed clock, 59 minutes stay 59 while the pictures are taken; one real minute
        // more would turn the text into "1h".
        indicator->setClock([now] { return now; });
        indicator->move(20, 20);
        m_host.show();
        struct Step {
            const char* name;
            SyncStatus status;
        };
        for (const Step step : {Step{"idle", SyncStatus::idle}, Step{"pending", SyncStatus::pending},
                                Step{"syncing", SyncStatus::syncing}, Step{"error", SyncStatus::error},
                                Step{"success", SyncStatus::success}}) {
            // The time is set for the last step only, so the earlier pictures show states that
            // have never synced.
            if (step.status == SyncStatus::success) {
                sync().setLastSyncTime(minutesAgo(now, 59));
            }
            sync().setStatus(step.status);
            EXPECT_EQ(indicator->isSpinning(), step.status == SyncStatus::syncing) << step.name;
            // A small frame of its own makes the picture show the indicator alone, 20 pixels in
            // from the top and left.
            QWidget frame;
            frame.setObjectName(QStringLiteral("syncIndicatorFrame"));
            frame.setAttribute(Qt::WA_StyledBackground, true);
            frame.setStyleSheet(QStringLiteral("#syncIndicatorFrame { background: #0a0a0a; }"));
            frame.resize(72, 72);
            indicator->setParent(&frame);
            indicator->move(20, 20);
            saveScreenshot(frame, QSize(72, 72), QStringLiteral("sync_indicator_%1_%2").arg(step.name, language));
            // It must go back before `frame` leaves scope, because a widget deletes its children
            // when it is destroyed.
            indicator->setParent(&m_host);
        }
        // Success was the last step, so its tooltip is the one still showing.
        EXPECT_EQ(indicator->tooltipText(), QString::fromUtf8(std::string(language) == "en" ? "Synced 59 min ago"
                                                                                           : "Sincronizado Hace 59 min"));
        // While syncing a click starts nothing: the status stays as it is.
        sync().setStatus(SyncStatus::syncing);
        QTest::mouseClick(indicator, Qt::LeftButton);
        // Gives a sync wrongly started by the click time to change the status before it is read.
        QTest::qWait(20);
        EXPECT_EQ(sync().status(), SyncStatus::syncing);
        delete indicator;
        // Clears the time so that the second language also begins as never synced.
        sync().setLastSyncTime(std::nullopt);
    }
}

// While it lives, the indicator fills three callback slots of the service. They must be empty
// after it is deleted, or the service could call into a widget that is gone. The bool()
// conversions only ask whether a slot is filled and call nothing.
TEST_F(SyncIndicatorWidgetTest, TakesTheClientsSlotsAndGivesThemBackWhenItGoes) {
    auto* indicator = new SyncStatusIndicator(root(), &m_host);
    EXPECT_TRUE(bool(sync().onMobileConfirm()));
    EXPECT_TRUE(bool(sync().onAnalysisPulled()));
    EXPECT_TRUE(bool(sync().onFoldersPulled()));
    delete indicator;
    EXPECT_FALSE(bool(sync().onMobileConfirm()));
    EXPECT_FALSE(bool(sync().onAnalysisPulled()));
    EXPECT_FALSE(bool(sync().onFoldersPulled()));
}

// A full sync holds the cache's saves while it pulls and reloads the library itself afterwards:
// the indicator leaves the pulled library to it, and reloads it only outside such a sync.
TEST_F(SyncIndicatorWidgetTest, APulledLibraryIsReadByTheIndicatorOnlyWhenNoSyncHoldsTheCache) {
    auto* indicator = new SyncStatusIndicator(root(), &m_host);
    AnalysisCacheNotifier& cache = root().get<AnalysisCacheNotifier>();
    AnalysisMap pulledMap;
    AudioAnalysis pulled;
    pulled.track.fileName = QStringLiteral("Pulled.mp3");
    pulledMap.insert(QStringLiteral("remote"), makeAnalysisPtr(pulled));
    // Writes the library straight to the store, as a pull would leave it. The cache has not read
    // it, so its state stays empty until something makes it reload.
    awaitResult(root().prefs().setStringUtf8(QStringLiteral("analysis_cache_v1"), AnalysisCacheNotifier::encode(pulledMap, {})));

    // The hold plays the part of a full sync in progress.
    cache.holdSaves();
    sync().onAnalysisPulled()();
    // A reload would finish later through the event loop, so an immediate check could miss one
    // that should not have been started.
    QTest::qWait(100);
    EXPECT_TRUE(cache.state().isEmpty());
    // The hold belongs to the sync, so the indicator's callback must not have released it.
    EXPECT_TRUE(cache.savesHeld());

    cache.releaseSaves();
    sync().onAnalysisPulled()();
    // Waits at most 200 × 10 ms, two seconds, and stops as soon as the library appears.
    for (int i = 0; i < 200 && cache.state().isEmpty(); ++i) {
        QTest::qWait(10);
    }
    EXPECT_EQ(cache.state().keys(), (QList<QString>{QStringLiteral("remote")}));
    delete indicator;
    settleWrites(root().prefs());
}

// Opens the dialog three times in each language and answers once with each button and once with
// Escape. Both Ignore and Escape must give an explicit false.
TEST_F(SyncIndicatorWidgetTest, TheRemoteChangesDialogAnswersWithItsButtonsAndEscapeDeclines) {
    for (const char* language : {"en", "es"}) {
        setLanguage(root(), language);
        const bool spanish = std::string(language) == "es";
        auto* indicator = new SyncStatusIndicator(root(), &m_host);
        m_host.show();
        SyncSummary summary;
        summary.insert(QStringLiteral("session_added"), 2);
        summary.insert(QStringLiteral("favorite_removed"), 1);
        summary.insert(QStringLiteral("analysis_modified"), 1);
        summary.insert(QStringLiteral("override_initial"), 1);
        struct Answer {
            const char* how;
            bool expected;
        };
        for (const Answer answer : {Answer{"sync", true}, Answer{"ignore", false}, Answer{"escape", false}}) {
            QWidget* shown = nullptr;
            // askMobileConfirm returns only the answer, so the signal is how the test gets hold of
            // the card to press its buttons.
            QObject::connect(indicator, &SyncStatusIndicator::confirmShown, [&shown](QWidget* card) { shown = card; });
            // The outer optional is empty until the coroutine ends; the inner one is the dialog's
            // answer, which may itself be absent.
            std::optional<std::optional<bool>> result;
            // The lambda is kept in a variable because a coroutine lambda reads its captures
            // through the lambda object, which must therefore live until the task is done.
            auto run = [&]() -> QCoro::Task<> { result = co_await indicator->askMobileConfirm(5, summary); };
            QCoro::Task<> task = run();
            // A QCoro task runs at once up to its first real wait, so the card must already exist
            // here, before the event loop has turned.
            ASSERT_NE(shown, nullptr);
            const QList<QFrame*> tiles = shown->findChildren<QFrame*>(QStringLiteral("syncCategoryTile"));
            // Four kinds of change make four tiles, while the 5 in the subtitle is the total
            // passed in, here equal to 2 + 1 + 1 + 1.
            ASSERT_EQ(tiles.size(), 4);
            EXPECT_NEAR(tiles[0]->property("tileWidth").toDouble(), 118.67, 0.01);
            EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("remoteChangesSubtitle"))->text(),
                      spanish ? QStringLiteral("5 cambios detectados") : QStringLiteral("5 changes detected"));
            EXPECT_EQ(tiles[0]->findChild<QLabel*>(QStringLiteral("tileLabel"))->text(),
                      spanish ? QStringLiteral("Tracks editados") : QStringLiteral("Tracks edited"));
            // The rule the merge follows: this computer's version wins a conflict.
            EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("remoteChangesNote"))->text(),
                      spanish
                          ? QStringLiteral("Se conservan los cambios de ambos lados. Si los dos cambiaron lo "
                                           "mismo, gana la versión de este ordenador.")
                          : QStringLiteral("Changes from both sides are kept. Where both changed the same "
                                           "thing, this computer's version wins."));
            if (std::string(answer.how) == "sync") {
                saveScreenshot(m_host, QSize(640, 480), QStringLiteral("sync_remote_changes_%1").arg(language));
                QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("remoteChangesSync")), Qt::LeftButton);
            } else if (std::string(answer.how) == "ignore") {
                QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("remoteChangesIgnore")), Qt::LeftButton);
            } else {
                // Escape goes to the card's parent, the layer around it, and not to the card
                // itself.
                QWidget* layer = shown->parentWidget();
                QTest::keyClick(layer, Qt::Key_Escape);
            }
            // The wait ends as soon as the answer is in; the full minute matters only on a very
            // slow machine.
            ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000)) << answer.how;
            // Comparing the inner optional tells a declined dialog (false) from one that ended
            // without an answer (empty).
            EXPECT_EQ(*result, std::optional<bool>(answer.expected)) << answer.how;
            // The lambda writes to this round's `shown`, so it must be disconnected before that
            // variable goes and the next round opens another card.
            QObject::disconnect(indicator, &SyncStatusIndicator::confirmShown, nullptr, nullptr);
        }
        delete indicator;
    }
}

// Passes a total of 1 with an empty summary: the subtitle takes its number from the total alone,
// and without categories there are no tiles.
TEST_F(SyncIndicatorWidgetTest, OneChangeIsCountedInTheSingular) {
    setLanguage(root(), "en");
    auto* indicator = new SyncStatusIndicator(root(), &m_host);
    m_host.show();
    QWidget* shown = nullptr;
    QObject::connect(indicator, &SyncStatusIndicator::confirmShown, [&shown](QWidget* card) { shown = card; });
    std::optional<std::optional<bool>> result;
    auto run = [&]() -> QCoro::Task<> { result = co_await indicator->askMobileConfirm(1, SyncSummary()); };
    QCoro::Task<> task = run();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("remoteChangesSubtitle"))->text(), QStringLiteral("1 change detected"));
    EXPECT_TRUE(shown->findChildren<QFrame*>(QStringLiteral("syncCategoryTile")).isEmpty());
    QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("remoteChangesIgnore")), Qt::LeftButton);
    for (int i = 0; i < 50 && !result; ++i) {
        QTest::qWait(10);
    }
    // Both levels are compared, so a dialog still waiting after the 500 ms (empty outside) fails
    // just as a wrong answer does.
    EXPECT_EQ(result, std::optional<std::optional<bool>>(std::optional<bool>(false)));
    delete indicator;
}

// Changes from another computer are told as such, and every tile's label shows whole at the
// tile's width: a long one wraps instead of being cut.
TEST_F(SyncIndicatorWidgetTest, NewsFromAnotherComputerIsToldAsSuchAndNoTileIsCut) {
    struct Case {
        SyncOrigin origin;
        const char* language;
        const char* title;
        // Expected on the second tile, the one for sessions, whose wording depends on where the
        // news came from.
        const char* initialLabel;
    };
    const Case cases[] = {
        {SyncOrigin::computer, "en", "News from another computer", "Sessions from another computer"},
        {SyncOrigin::computer, "es", "Novedades de otro ordenador", "Sesiones de otro ordenador"},
        {SyncOrigin::mobile, "en", "News from mobile", "Sessions from mobile"},
        {SyncOrigin::both, "en", "News from your other devices", "Sessions from other devices"},
        {SyncOrigin::both, "es", "Novedades de tus otros dispositivos", "Sesiones de otros dispositivos"},
    };
    SyncSummary summary;
    for (const char* key : {"analysis_initial", "session_initial", "favorite_initial", "override_initial",
                            "folder_initial", "collection_initial"}) {
        // Six kinds at 3 each make the 18 changes passed to the dialog below.
        summary.insert(QString::fromLatin1(key), 3);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        setLanguage(root(), c.language);
        auto* indicator = new SyncStatusIndicator(root(), &m_host);
        m_host.show();
        QWidget* shown = nullptr;
        QObject::connect(indicator, &SyncStatusIndicator::confirmShown, [&shown](QWidget* card) { shown = card; });
        std::optional<std::optional<bool>> result;
        auto run = [&]() -> QCoro::Task<> { result = co_await indicator->askMobileConfirm(18, summary, c.origin); };
        QCoro::Task<> task = run();
        ASSERT_NE(shown, nullptr);
        QTest::qWait(20); // laid out
        EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("remoteChangesTitle"))->text(), QString::fromUtf8(c.title));
        const QList<QLabel*> labels = shown->findChildren<QLabel*>(QStringLiteral("tileLabel"));
        // Stops here on another count, since the label at index 1 is read next.
        ASSERT_EQ(labels.size(), 6);
        EXPECT_EQ(labels[1]->text(), QString::fromUtf8(c.initialLabel));
        for (const QLabel* label : labels) {
            const QRect room = label->contentsRect();
            // Measures the text wrapped at the label's own width, with 10000 as a height it will
            // not reach. The result is the room the whole text needs, so a label that cuts its
            // text has less than this.
            const QRect needed = QFontMetrics(label->font())
                                     .boundingRect(QRect(0, 0, room.width(), 10000),
                                                   int(Qt::TextWordWrap | Qt::AlignHCenter), label->text());
            // Wrapping happens only between words, so a needed width above the room means that a
            // single word is too long for the tile.
            EXPECT_LE(needed.width(), room.width()) << label->text().toStdString();
            EXPECT_LE(needed.height(), room.height()) << label->text().toStdString();
            EXPECT_LE(label->geometry().right(), label->parentWidget()->contentsRect().right())
                << label->text().toStdString();
        }
        QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("remoteChangesIgnore")), Qt::LeftButton);
        // The coroutine is still inside askMobileConfirm and writes to `result`, so it must end
        // before the indicator is deleted and these locals go.
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
        delete indicator;
    }
}

// A restored data folder's sync tells, in the DJ's language, which of its changes gave way to
// later edits from another computer.
TEST(SyncIndicatorTexts, ASyncTellsWhichOfARestoredFoldersChangesGaveWay) {
    // The root is here only for its language, from which the localizations are taken; no sync is
    // run and the result is made by hand.
    TestRoot t;
    SyncResult result;
    // One change each way brings out the singular: "1 change received, 1 sent".
    result.pulled = 1;
    result.pushed = 1;
    // Two names show that they are quoted, joined by a comma and kept in the list's order.
    result.givenUp = {QStringLiteral("Ana - Night Drive"), QStringLiteral("Warm-up set")};
    for (const char* language : {"en", "es"}) {
        setLanguage(t.root(), language);
        EXPECT_EQ(syncOutcomeText(AppLocalizations::of(t.root()), result),
                  std::string(language) == "es"
                      ? QStringLiteral("Sincronización completada: 1 cambio recibido, 1 enviado. Esta carpeta de "
                                       "datos es una copia o una copia de seguridad restaurada: sus cambios "
                                       "anteriores en \"Ana - Night Drive\", \"Warm-up set\" cedieron ante "
                                       "ediciones posteriores de otro ordenador")
                      : QStringLiteral("Sync complete: 1 change received, 1 sent. This data folder is a copy or a "
                                       "restored backup: its older changes to \"Ana - Night Drive\", \"Warm-up set\" "
                                       "gave way to later edits from another computer"));
    }
}

// With no cloud backend set, a change asks nobody to sync, and "Sync now" says why nothing syncs.
TEST(SyncWithoutBackend, NothingAsksToSyncAndSyncNowSaysNoBackendIsSet) {
    // The test needs a root with no backend from either source: the variable is cleared here and
    // the new store holds no setting.
    qunsetenv("MIREVO_CLOUD_URL");
    qunsetenv("MIREVO_SYNC_KEY");
    TestRoot t;
    AppRoot& root = t.root();
    QWidget host;
    host.resize(900, 700);
    auto* indicator = new SyncStatusIndicator(root, &host);
    // No MirevoApp is built in this test, so the hooks its start-up would install are installed by
    // hand.
    installSyncHooks(root.get<ShellHooks>(), root.get<SettingsHooks>(), root);
    QCoro::waitFor(root.get<CloudSyncService>().init());
    host.show();
    for (const char* language : {"en", "es"}) {
        setLanguage(root, language);
        const bool spanish = std::string(language) == "es";
        root.markLocalChange();
        // Lets the event loop turn once the change is marked, before the tooltip is read.
        QTest::qWait(10);
        EXPECT_EQ(indicator->tooltipText(), spanish ? QStringLiteral("Sin backend en la nube — sincronización desactivada")
                                                    : QStringLiteral("No cloud backend set — sync is off"));
        // A new page each round is built in the language just set. It is a child of `host` but
        // lives on the stack, which works because it is destroyed first and so leaves the parent's
        // list of children.
        SettingsScreen page(root, QStringLiteral("settings_main"), &host);
        page.resize(760, 2600);
        page.show();
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("syncStatusText"))->text(),
                  spanish ? QStringLiteral("Sin backend en la nube") : QStringLiteral("No cloud backend set"));
        const SyncResult result = QCoro::waitFor(root.get<CloudSyncNotifier>().sync());
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(*result.failure, SyncFailure::noBackend);
        // The result carries a failure so that "Sync now" can explain itself, but the shared
        // status must not become an error, which would ask for a retry.
        EXPECT_NE(root.get<CloudSyncService>().status(), SyncStatus::error) << "nothing failed: nothing was tried";
        EXPECT_EQ(syncOutcomeText(AppLocalizations::of(root), result),
                  spanish ? QStringLiteral("Sincronización desactivada: no hay backend en la nube (el ajuste "
                                           "cloud_backend_url o la variable de entorno MIREVO_CLOUD_URL)")
                          : QStringLiteral("Sync is off: no cloud backend is set (the setting cloud_backend_url or "
                                           "the environment variable MIREVO_CLOUD_URL)"));
    }
    delete indicator;
}

// With no cloud backend set there is nothing to push: the window closes without a word of a sync,
// and the change stays pending for a backend set later.
TEST(SyncWithoutBackend, TheCloseSaysNothingOfASyncAndKeepsTheChangePending) {
    qunsetenv("MIREVO_CLOUD_URL");
    qunsetenv("MIREVO_SYNC_KEY");
    TestRoot t;
    auto service = std::make_unique<RecordingWindowService>();
    // The plain pointer is taken before the move, since the root owns the service afterwards. The
    // service is put in place before MirevoApp is built, so the app finds it from the start.
    RecordingWindowService* window = service.get();
    t.root().setWindowService(std::move(service));
    MirevoApp app(t.root());
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    // wait() sees only signals that come after it is called, so one already recorded by the spy is
    // checked for first.
    ASSERT_TRUE(ready.count() > 0 || ready.wait(60000));
    app.resize(1400, 900);
    app.show();
    DesktopShell* shell = app.shell();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(shell->isVisible());
    ASSERT_FALSE(t.root().get<CloudSyncService>().hasBackend());
    t.root().markLocalChange();
    // The change must be pending before the close, or finding it pending afterwards would prove
    // nothing.
    ASSERT_TRUE(t.root().get<CloudSyncService>().hasLocalChanges());

    // The spy is set up before the close, because the window may be destroyed while close() is
    // still running.
    QSignalSpy destroyed(shell, &DesktopShell::windowDestroyed);
    window->close();
    ASSERT_TRUE(destroyed.count() > 0 || destroyed.wait(60000));
    EXPECT_EQ(window->calls.count(QStringLiteral("destroy")), 1);
    // The text is taken in the root's current language, so the comparison holds whatever language
    // the run starts in.
    const QString syncing = AppLocalizations::of(t.root()).syncingBeforeClosing();
    for (const Notice& notice : shell->notices()->requested()) {
        EXPECT_NE(notice.text, syncing);
    }
    EXPECT_TRUE(t.root().get<CloudSyncService>().hasLocalChanges()) << "kept for a backend set later";
}

// Starts the whole app and checks that the start-up filled the slots through which the shell and
// the settings page reach the sync. Most are only checked for being filled, so no sync is started
// from here.
TEST(SyncWiring, TheStartUpInstallsTheIndicatorThePushAtCloseAndTheSettingsEntries) {
    qunsetenv("MIREVO_CLOUD_URL");
    qunsetenv("MIREVO_SYNC_KEY");
    TestRoot t;
    MirevoApp app(t.root());
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    ASSERT_TRUE(ready.count() > 0 || ready.wait(60000));
    ShellHooks& shell = t.root().get<ShellHooks>();
    SettingsHooks& settings = t.root().get<SettingsHooks>();
    EXPECT_TRUE(bool(shell.syncStatusIndicator));
    EXPECT_TRUE(bool(shell.hasPendingLocalChanges));
    EXPECT_TRUE(bool(shell.syncOnBackground));
    EXPECT_TRUE(bool(settings.syncNow));
    EXPECT_NE(settings.syncBackups, nullptr);
    ASSERT_NE(app.shell(), nullptr);
    EXPECT_NE(app.shell()->findChild<SyncStatusIndicator*>(), nullptr);
    // The indicator replaced the shell's analysis slot with its own reloads.
    EXPECT_TRUE(bool(t.root().get<CloudSyncService>().onMobileConfirm()));
    t.root().markLocalChange();
    // This slot is called, to show that it answers from the present state: the change was marked
    // after the slot was installed.
    EXPECT_TRUE(shell.hasPendingLocalChanges());
}
