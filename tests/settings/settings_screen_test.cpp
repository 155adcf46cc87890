#include "ui/desktop/settings/settings_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_settings.h"
#include "models/audio_analysis.h"
#include "models/saved_session.h"
#include "providers/analysis_cache_provider.h"
#include "providers/background_spectral_notifier.h"
#include "providers/saved_sessions_provider.h"
#include "providers/settings_providers.h"
#include "services/cloud_sync_service.h"
#include "services/folders_service_test_support.h"
#include "services/http_client_test_server.h"
#include "settings_test_support.h"
#include "support/screenshot.h"
#include "ui/desktop/settings/settings_actions.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/settings/settings_shell_hooks.h"
#include "ui/desktop/settings/settings_widgets.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shortcuts_help.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/focus_ring.h"
#include "utils/api_config.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The detection history as the history subsystem will install it: a count that announces its
// changes and a clear that may fail.
class StandInDetections : public StateHolder<int> {
public:
    StandInDetections() : StateHolder<int>(0) {}
    bool failClear = false;
};

class SettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A cloud backend is set (nothing is sent to it): the section shows the sync's own states.
        root().settings().setCloudBackendUrl(QStringLiteral("http://127.0.0.1:9"));
        root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
    }
    // A save still pending when the root goes is written by a task that never completes.
    void TearDown() override { QCoro::waitFor(root().get<AnalysisCacheNotifier>().flushPendingSave()); }

    AppRoot& root() { return m_root.root(); }
    RecordingPreferenceStore& store() { return m_root.store(); }
    SettingsHooks& hooks() { return root().get<SettingsHooks>(); }

    std::unique_ptr<SettingsScreen> open(const QString& panel = QStringLiteral("main")) {
        auto page = std::make_unique<SettingsScreen>(root(), QStringLiteral("settings_") + panel);
        page->resize(760, 2600);
        page->show();
        return page;
    }
    static void settle(SettingsScreen& page) {
        QCoreApplication::processEvents();
        page.rebuildNow();
    }
    template <class T = QWidget> static T* find(SettingsScreen& page, const QString& name) {
        return page.findChild<T*>(name);
    }
    static void tap(QWidget* widget) {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    static QStringList notices(SettingsScreen& page) {
        QStringList texts;
        for (const Notice& n : page.noticeHost()->requested()) {
            texts << n.text;
        }
        return texts;
    }
    static QStringList sectionTitles(SettingsScreen& page) {
        QStringList titles;
        for (QWidget* section : page.findChildren<QWidget*>(QStringLiteral("settingsSection"))) {
            titles << section->property("sectionTitle").toString();
        }
        return titles;
    }
    static QString text(SettingsScreen& page, const QString& name) {
        const QLabel* label = find<QLabel>(page, name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    static QString chipText(QWidget* chip) {
        const QLabel* label = chip ? chip->findChild<QLabel*>(QStringLiteral("pillText")) : nullptr;
        return label ? label->text() : QStringLiteral("<none>");
    }
    static bool selected(SettingsScreen& page, const QString& name) {
        QWidget* card = find(page, name);
        return card && card->property("selected").toBool();
    }
    static QStringList deleteChips(SettingsScreen& page) {
        QStringList chips;
        for (const char* name : {"deleteAnalysis", "deleteDetections", "deleteSessions"}) {
            if (QWidget* chip = find(page, QString::fromLatin1(name))) {
                chips << chipText(chip);
            }
        }
        return chips;
    }
    void addTracks(int count) {
        AnalysisMap batch;
        for (int i = 0; i < count; ++i) {
            AudioAnalysis a;
            a.track.fileName = QStringLiteral("t%1.mp3").arg(i);
            batch.insert(QStringLiteral("t%1").arg(i), makeAnalysisPtr(a));
        }
        root().get<AnalysisCacheNotifier>().addAll(batch);
        QCoro::waitFor(root().get<AnalysisCacheNotifier>().saveToDisk());
    }
    void addSession(const QString& id) {
        QCoro::waitFor(root().get<SavedSessionsNotifier>().addSession(
            SavedSession(id, QStringLiteral("Set ") + id, Timestamp::now(), {})));
    }
    void installDetections(int count) {
        m_detections.set(count);
        hooks().detectionHistory = &m_detections;
        hooks().detectedTrackCount = [this] { return m_detections.get(); };
        hooks().clearDetectionHistory = [this]() -> QCoro::Task<> {
            if (m_detections.failClear) {
                throw PreferenceStoreError("disk full");
            }
            m_detections.set(0);
            co_return;
        };
    }

    RecordingRoot m_root;
    StandInDetections m_detections;
};

TEST_F(SettingsScreenTest, FirstStartShowsTheDefaults) {
    auto page = open();

    EXPECT_EQ(sectionTitles(*page),
              (QStringList{QStringLiteral("Synchronization"), QStringLiteral("Analysis"), QStringLiteral("Export"),
                           QStringLiteral("Language"), QStringLiteral("Keyboard Shortcuts"), QStringLiteral("My Data"),
                           QStringLiteral("About")}));
    EXPECT_EQ(text(*page, QStringLiteral("settingsTitle")), QStringLiteral("SETTINGS"));
    ASSERT_TRUE(find<SettingsSwitch>(*page, QStringLiteral("autoAnalyzeSwitch")));
    EXPECT_TRUE(find<SettingsSwitch>(*page, QStringLiteral("autoAnalyzeSwitch"))->isOn());
    for (const char* id : {"rekordbox", "traktor", "serato", "virtualdj", "m3u", "csv"}) {
        EXPECT_EQ(selected(*page, QStringLiteral("formatCard_") + QString::fromLatin1(id)), qstrcmp(id, "rekordbox") == 0)
            << id;
    }
    // Nothing chosen yet: the card of the language the interface follows is the one marked.
    EXPECT_TRUE(selected(*page, QStringLiteral("languageCard_en")));
    EXPECT_FALSE(selected(*page, QStringLiteral("languageCard_es")));
    const QList<QLabel*> keys = page->findChildren<QLabel*>(QStringLiteral("shortcutKey"));
    ASSERT_FALSE(keys.isEmpty());
    EXPECT_EQ(keys.first()->text(), QStringLiteral("Ctrl+1 … Ctrl+7"));
    EXPECT_EQ(text(*page, QStringLiteral("syncStatusText")), QStringLiteral("Never synced"));
    // No sync client has joined: nothing is offered that could not run.
    EXPECT_FALSE(find(*page, QStringLiteral("syncNowPill")));
    EXPECT_FALSE(find(*page, QStringLiteral("syncHistoryRow")));
    EXPECT_FALSE(store().containsKey(QStringLiteral("auto_analyze_on_import")));
}

TEST_F(SettingsScreenTest, StoredSettingsAreShownAndChangesStored) {
    QCoro::waitFor(store().setBool(QStringLiteral("auto_analyze_on_import"), false));
    QCoro::waitFor(store().setString(QStringLiteral("default_export_format"), QStringLiteral("csv")));
    auto page = open();
    EXPECT_FALSE(find<SettingsSwitch>(*page, QStringLiteral("autoAnalyzeSwitch"))->isOn());
    EXPECT_TRUE(selected(*page, QStringLiteral("formatCard_csv")));

    tap(find(*page, QStringLiteral("autoAnalyzeSwitch")));
    EXPECT_TRUE(root().get<AutoAnalyzeHolder>().get()) << "the switch moves before the write";
    tap(find(*page, QStringLiteral("formatCard_serato")));
    settle(*page);
    EXPECT_TRUE(find<SettingsSwitch>(*page, QStringLiteral("autoAnalyzeSwitch"))->isOn());
    EXPECT_TRUE(selected(*page, QStringLiteral("formatCard_serato")));
    EXPECT_FALSE(selected(*page, QStringLiteral("formatCard_csv")));
    store().flush();
    EXPECT_EQ(store().getBool(QStringLiteral("auto_analyze_on_import")), true);
    EXPECT_EQ(store().getString(QStringLiteral("default_export_format")), QStringLiteral("serato"));

    // A failed write keeps the value shown, without a word.
    store().failWrites = true;
    tap(find(*page, QStringLiteral("formatCard_m3u")));
    settle(*page);
    EXPECT_TRUE(selected(*page, QStringLiteral("formatCard_m3u")));
    store().failWrites = false;
    EXPECT_TRUE(notices(*page).isEmpty());

    // An id that names no card leaves every card unselected.
    QCoro::waitFor(store().setString(QStringLiteral("default_export_format"), QStringLiteral("foo")));
    page = open();
    for (const char* id : {"rekordbox", "traktor", "serato", "virtualdj", "m3u", "csv"}) {
        EXPECT_FALSE(selected(*page, QStringLiteral("formatCard_") + QString::fromLatin1(id))) << id;
    }
}

// A change rebuilds the page; the keys stay on the control just changed (ringed), so the next
// Tab goes on from there and never to a control of the window outside the page.
TEST_F(SettingsScreenTest, TheControlJustChangedKeepsTheFocus) {
    QWidget window;
    auto* elsewhere = new QLineEdit(&window); // first in the window, as the title bar's search
    auto* page = new SettingsScreen(root(), QStringLiteral("settings_main"), &window);
    page->setGeometry(0, 30, 760, 900);
    window.resize(760, 930);
    auto* ring = new FocusRing(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const struct {
        const char* control;
        Qt::Key key;
    } cases[] = {{"autoAnalyzeSwitch", Qt::Key_Space},
                 {"formatCard_csv", Qt::Key_Space},
                 {"formatCard_serato", Qt::Key_Return},
                 {"languageCard_es", Qt::Key_Return}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        QWidget* control = page->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::TabFocusReason);
        const QPointer<QWidget> old(control);
        QTest::keyClick(control, c.key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !old || !old->isVisible(); }, 60000))
            << "the page was built again";
        QCoreApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), QString::fromLatin1(c.control));
        EXPECT_TRUE(page->isAncestorOf(focused));
        EXPECT_EQ(ring->ringed(), focused);
        QTest::keyClick(focused, Qt::Key_Tab);
        EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget())) << "Tab goes on inside the page";
        EXPECT_NE(QApplication::focusWidget(), elsewhere);
    }
    EXPECT_FALSE(root().get<AutoAnalyzeHolder>().get());
    EXPECT_EQ(root().get<DefaultExportFormatHolder>().get(), QStringLiteral("serato"));
    EXPECT_EQ(root().get<LocaleNotifier>().language(), QStringLiteral("es"));
}

TEST_F(SettingsScreenTest, TenTapsOnTheVersionSwitchDeveloperMode) {
    auto page = open();
    QWidget* version = find(*page, QStringLiteral("versionTap"));
    for (int i = 0; i < 9; ++i) {
        tap(version);
    }
    settle(*page);
    EXPECT_FALSE(root().get<DevModeHolder>().get());
    EXPECT_TRUE(notices(*page).isEmpty());
    EXPECT_EQ(page->versionTapCount(), 9);

    tap(find(*page, QStringLiteral("versionTap")));
    settle(*page);
    EXPECT_TRUE(root().get<DevModeHolder>().get());
    ASSERT_EQ(notices(*page), QStringList{QStringLiteral("Developer mode ON")});
    EXPECT_EQ(page->noticeHost()->requested().first().durationMs, 2000);
    EXPECT_EQ(sectionTitles(*page).last(), QStringLiteral("Developer Mode"));
    EXPECT_EQ(page->versionTapCount(), 0);

    // A new page state counts from 0 again; developer mode is process-wide.
    auto second = open(QStringLiteral("panel_2"));
    EXPECT_EQ(second->versionTapCount(), 0);
    EXPECT_EQ(sectionTitles(*second).last(), QStringLiteral("Developer Mode"));

    for (int i = 0; i < 10; ++i) {
        tap(find(*page, QStringLiteral("versionTap")));
        settle(*page);
    }
    EXPECT_FALSE(root().get<DevModeHolder>().get());
    EXPECT_EQ(notices(*page).last(), QStringLiteral("Developer mode OFF"));
    settle(*second);
    EXPECT_EQ(sectionTitles(*second).last(), QStringLiteral("About"));
}

TEST_F(SettingsScreenTest, LanguageCardsSwitchTheWholePage) {
    auto page = open();
    tap(find(*page, QStringLiteral("languageCard_es")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root().get<LocaleNotifier>().state() == QStringLiteral("es"); }, 60000));
    settle(*page);
    EXPECT_EQ(store().getString(QStringLiteral("app_locale")), QStringLiteral("es"));
    EXPECT_EQ(text(*page, QStringLiteral("settingsTitle")), QStringLiteral("CONFIGURACIÓN"));
    EXPECT_TRUE(selected(*page, QStringLiteral("languageCard_es")));
    EXPECT_FALSE(selected(*page, QStringLiteral("languageCard_en")));
    EXPECT_EQ(sectionTitles(*page).first(), QStringLiteral("Sincronización"));
    EXPECT_EQ(text(*page, QStringLiteral("syncStatusText")), QStringLiteral("Nunca sincronizado"));

    tap(find(*page, QStringLiteral("languageCard_en")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root().get<LocaleNotifier>().state() == QStringLiteral("en"); }, 60000));
    settle(*page);
    EXPECT_TRUE(selected(*page, QStringLiteral("languageCard_en")));
}

// The keys the page lists are the F1 sheet's, row for row, in the page's language: every key the
// program answers (W, Alt+Up/Down, Shift+F10 among them), what V places, and the key names and
// words of that language only.
TEST_F(SettingsScreenTest, TheShortcutsAreTheHelpSheetsListInEachLanguage) {
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QString::fromLatin1(language)));
        auto page = open();
        settle(*page);
        QStringList rows;
        const QList<QLabel*> keys = page->findChildren<QLabel*>(QStringLiteral("shortcutKey"));
        const QList<QLabel*> texts = page->findChildren<QLabel*>(QStringLiteral("shortcutText"));
        ASSERT_EQ(keys.size(), texts.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            rows.append(keys.at(i)->text() + QStringLiteral(" = ") + texts.at(i)->text());
        }
        QStringList sheet;
        for (const DesktopShortcutsHelp::Section& section : DesktopShortcutsHelp::sections(AppLocalizations::of(root()))) {
            for (const DesktopShortcutsHelp::Shortcut& shortcut : section.shortcuts) {
                sheet.append(shortcut.keys + QStringLiteral(" = ") + shortcut.description);
            }
        }
        EXPECT_EQ(rows, sheet) << "one list for both";
        const bool spanish = qstrcmp(language, "es") == 0;
        const QString all = rows.join(QLatin1Char('\n'));
        for (const QString& expected :
             spanish ? QStringList{QStringLiteral("Ctrl+1 … Ctrl+7 = "), QStringLiteral("W = Abrir o cerrar el editor de waveform"),
                                   QStringLiteral("Alt+Arriba / Abajo = "), QStringLiteral("Mayús+F10, Menú = "),
                                   QStringLiteral("V = Cue Vocal"), QStringLiteral("Espacio = ")}
                     : QStringList{QStringLiteral("Ctrl+1 … Ctrl+7 = "), QStringLiteral("W = Open or close the waveform editor"),
                                   QStringLiteral("Alt+Up / Down = "), QStringLiteral("Shift+F10, Menu = "),
                                   QStringLiteral("V = Vocal cue"), QStringLiteral("Space = ")}) {
            EXPECT_TRUE(all.contains(expected)) << expected.toStdString();
        }
        for (const QString& foreign : spanish ? QStringList{QStringLiteral("Space"), QStringLiteral("Shift"), QStringLiteral(" Click")}
                                              : QStringList{QStringLiteral(" a "), QStringLiteral("Mayús"), QStringLiteral("Espacio")}) {
            EXPECT_FALSE(all.contains(foreign)) << foreign.toStdString();
        }
        EXPECT_FALSE(all.contains(QStringLiteral("Verse")));
        // Ctrl+7 is the last page the keys go to.
        EXPECT_FALSE(all.contains(QStringLiteral("Ctrl+8")));
    }
}

// The control the keys were on goes away with what it offered (the last session deleted): the
// keys go on where Tab would have taken them (its section has nothing else to offer: the next
// section's first control), with the ring; not on the page area, which only holds them.
TEST_F(SettingsScreenTest, TheKeysStayInTheSectionWhenTheirControlGoes) {
    addSession(QStringLiteral("1"));
    QWidget window;
    auto* page = new SettingsScreen(root(), QStringLiteral("settings_main"), &window);
    page->setGeometry(0, 0, 760, 900);
    window.resize(760, 900);
    auto* ring = new FocusRing(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* chip = page->findChild<QWidget*>(QStringLiteral("deleteSessions"));
    ASSERT_NE(chip, nullptr);
    chip->setFocus(Qt::TabFocusReason);
    const QPointer<QWidget> old(chip);
    ASSERT_TRUE(QCoro::waitFor(SettingsActions::deleteAllSessions(root())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !old || !old->isVisible(); }, 60000))
        << "the page was built again";
    QCoreApplication::processEvents();
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("deleteSessions")), nullptr);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_FALSE(focused->property(FocusRing::kFocusHolder).toBool()) << focused->objectName().toStdString();
    QString section;
    for (QWidget* w = focused; w; w = w->parentWidget()) {
        if (w->property("sectionTitle").isValid()) {
            section = w->property("sectionTitle").toString();
            break;
        }
    }
    EXPECT_EQ(section, QStringLiteral("About"));
    EXPECT_EQ(ring->ringed(), focused);
}

TEST_F(SettingsScreenTest, DeleteZoneOffersWhatThereIsToDelete) {
    auto page = open();
    EXPECT_EQ(text(*page, QStringLiteral("deleteZoneTitle")), QStringLiteral("DELETE ZONE"));
    EXPECT_TRUE(deleteChips(*page).isEmpty());
    EXPECT_EQ(text(*page, QStringLiteral("statDetected")), QStringLiteral("0"));

    addSession(QStringLiteral("1"));
    settle(*page);
    EXPECT_EQ(deleteChips(*page), QStringList{QStringLiteral("Delete sessions (1)")});

    addTracks(3);
    installDetections(2);
    page = open();
    EXPECT_EQ(deleteChips(*page), (QStringList{QStringLiteral("Delete analysis (3)"),
                                               QStringLiteral("Delete detections (2)"),
                                               QStringLiteral("Delete sessions (1)")}));
    EXPECT_EQ(text(*page, QStringLiteral("statAnalyzed")), QStringLiteral("3"));
    EXPECT_EQ(text(*page, QStringLiteral("statOptimized")), QStringLiteral("3"));
    EXPECT_EQ(text(*page, QStringLiteral("statSessions")), QStringLiteral("1"));
    EXPECT_EQ(text(*page, QStringLiteral("statDetected")), QStringLiteral("2"));
}

// Each deletion through its confirmation: cancelled, outside click, confirmed with the store
// writing, confirmed with the store failing.
TEST_F(SettingsScreenTest, DeletionsReportTheirRealOutcome) {
    struct Case {
        const char* chip;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {"deleteAnalysis", "Delete analysis",
         "Analysis data will be removed from this computer. You will need to re-analyze the files."},
        {"deleteDetections", "Delete detections", "The detected tracks history will be deleted."},
        {"deleteSessions", "Delete sessions", "All saved sessions will be deleted."},
    };
    const auto remaining = [&](const char* chip) {
        if (qstrcmp(chip, "deleteAnalysis") == 0) {
            return int(root().get<AnalysisCacheNotifier>().state().size());
        }
        if (qstrcmp(chip, "deleteDetections") == 0) {
            return m_detections.get();
        }
        return int(root().get<SavedSessionsNotifier>().state().size());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        ASSERT_TRUE(QCoro::waitFor(SettingsActions::deleteAllAnalyses(root())));
        ASSERT_TRUE(QCoro::waitFor(SettingsActions::deleteAllSessions(root())));
        addTracks(2);
        addSession(QStringLiteral("1"));
        addSession(QStringLiteral("2"));
        installDetections(4);
        auto page = open();
        const QString chip = QString::fromLatin1(c.chip);

        tap(find(*page, chip));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return find(*page, QStringLiteral("confirmOk")) != nullptr; }, 60000));
        EXPECT_EQ(text(*page, QStringLiteral("dialogTitle")), QString::fromUtf8(c.title));
        EXPECT_EQ(text(*page, QStringLiteral("dialogMessage")), QString::fromUtf8(c.message));
        if (qstrcmp(c.chip, "deleteAnalysis") == 0) {
            EXPECT_FALSE(saveScreenshot(*page, QSize(760, 900), QStringLiteral("settings_confirm_delete_en")).isEmpty());
        }
        find<QPushButton>(*page, QStringLiteral("confirmCancel"))->click();
        QTest::qWait(10);
        tap(find(*page, chip));
        auto* layer = page->findChild<OverlayLayer*>(QStringLiteral("confirmLayer"));
        ASSERT_TRUE(layer);
        QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::qWait(10);
        settle(*page);
        EXPECT_EQ(remaining(c.chip), 2 + (qstrcmp(c.chip, "deleteDetections") == 0 ? 2 : 0));
        EXPECT_TRUE(notices(*page).isEmpty());

        store().failWrites = true;
        m_detections.failClear = true;
        tap(find(*page, chip));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return find(*page, QStringLiteral("confirmOk")) != nullptr; }, 60000));
        find<QPushButton>(*page, QStringLiteral("confirmOk"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notices(*page).isEmpty(); }, 60000));
        EXPECT_EQ(notices(*page), QStringList{QStringLiteral("Could not delete. Your data was not changed on disk.")});
        EXPECT_EQ(page->noticeHost()->requested().last().background.rgba(), 0xFFEF4444);
        if (qstrcmp(c.chip, "deleteSessions") != 0) {
            // What is shown is what the store still holds (the sessions store keeps its own
            // published list after a failed write).
            EXPECT_EQ(remaining(c.chip), qstrcmp(c.chip, "deleteDetections") == 0 ? 4 : 2);
        }
        store().failWrites = false;
        m_detections.failClear = false;

        settle(*page);
        tap(find(*page, chip));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return find(*page, QStringLiteral("confirmOk")) != nullptr; }, 60000));
        find<QPushButton>(*page, QStringLiteral("confirmOk"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return notices(*page).size() == 2; }, 60000));
        EXPECT_EQ(notices(*page).last(), QStringLiteral("Done"));
        EXPECT_EQ(page->noticeHost()->requested().last().background.rgba(), 0xFF22C55E);
        EXPECT_EQ(remaining(c.chip), 0);
        settle(*page);
        EXPECT_FALSE(find(*page, chip));
    }
}

TEST_F(SettingsScreenTest, SyncSectionFollowsTheSyncService) {
    int syncs = 0;
    hooks().syncNow = [&](QWidget*) { ++syncs; };
    CloudSyncService& sync = root().get<CloudSyncService>();
    auto page = open();
    tap(find(*page, QStringLiteral("syncNowPill")));
    EXPECT_EQ(syncs, 1);

    sync.setStatus(SyncStatus::syncing);
    settle(*page);
    EXPECT_EQ(text(*page, QStringLiteral("syncStatusText")), QStringLiteral("Syncing..."));
    EXPECT_TRUE(find(*page, QStringLiteral("syncSpinner")));
    EXPECT_FALSE(find(*page, QStringLiteral("syncNowPill")));

    sync.setLastSyncTime(Timestamp{Timestamp::now().usecSinceEpoch - 125 * 1000000LL});
    sync.setStatus(SyncStatus::success);
    settle(*page);
    EXPECT_EQ(text(*page, QStringLiteral("syncStatusText")), QStringLiteral("2min ago"));
    EXPECT_TRUE(find(*page, QStringLiteral("syncNowPill")));

    root().markLocalChange();
    settle(*page);
    EXPECT_EQ(text(*page, QStringLiteral("syncStatusText")), QStringLiteral("Local changes pending"));
}

TEST_F(SettingsScreenTest, RestoringFromTheHistory) {
    addTracks(1);
    addSession(QStringLiteral("1"));
    addSession(QStringLiteral("2"));
    auto client = std::make_shared<StandInBackupClient>(root().prefs());
    client->backups.append(StandInBackup::takeFrom(root().prefs(), QStringLiteral("2026-03-05T09:07:00.000Z")));
    client->backups.append(StandInBackup{QStringLiteral("not a date"), {}, {}, false});
    hooks().syncBackups = client;
    for (const char* id : {"3", "4", "5"}) {
        addSession(QString::fromLatin1(id));
    }
    auto page = open();

    tap(find(*page, QStringLiteral("syncHistoryRow")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(*page, QStringLiteral("historyClose")) != nullptr; }, 60000));
    const QList<QLabel*> dates = page->findChildren<QLabel*>(QStringLiteral("backupDate"));
    const QList<QLabel*> counts = page->findChildren<QLabel*>(QStringLiteral("backupCounts"));
    ASSERT_EQ(dates.size(), 2);
    EXPECT_EQ(dates[0]->text(), QStringLiteral("5/3/2026 09:07"));
    EXPECT_EQ(counts[0]->text(), QStringLiteral("1 track · 2 sessions"));
    EXPECT_EQ(dates[1]->text(), QStringLiteral("?"));
    EXPECT_EQ(counts[1]->text(), QStringLiteral("0 tracks · 0 sessions"));
    EXPECT_FALSE(saveScreenshot(*page, QSize(760, 900), QStringLiteral("settings_sync_history_en")).isEmpty());

    // Cancelling the question keeps the history open and restores nothing.
    QList<QWidget*> pills = page->findChildren<QWidget*>(QStringLiteral("restorePill"));
    ASSERT_EQ(pills.size(), 2);
    tap(pills[1]);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(*page, QStringLiteral("restoreCancel")) != nullptr; }, 60000));
    EXPECT_EQ(page->findChild<OverlayLayer*>(QStringLiteral("restoreLayer"))->findChild<QLabel*>(QStringLiteral("dialogMessage"))->text(),
              QStringLiteral("Restore data from ??"));
    find<QPushButton>(*page, QStringLiteral("restoreCancel"))->click();
    QTest::qWait(10);
    EXPECT_TRUE(client->restored.isEmpty());
    EXPECT_TRUE(find(*page, QStringLiteral("historyClose")));

    tap(pills[0]);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(*page, QStringLiteral("restoreConfirm")) != nullptr; }, 60000));
    find<QPushButton>(*page, QStringLiteral("restoreConfirm"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices(*page).isEmpty(); }, 60000));
    EXPECT_EQ(notices(*page), QStringList{QStringLiteral("Backup restored")});
    EXPECT_EQ(client->restored, QList<int>{0});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root().get<SavedSessionsNotifier>().state().size() == 2; }, 60000));
    QTest::qWait(10);
    EXPECT_FALSE(page->findChild<OverlayLayer*>(QStringLiteral("syncHistoryLayer")));

    client->backups.clear();
    settle(*page);
    tap(find(*page, QStringLiteral("syncHistoryRow")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(*page, QStringLiteral("historyClose")) != nullptr; }, 60000));
    EXPECT_EQ(text(*page, QStringLiteral("noBackups")), QStringLiteral("No backups"));
    find<QPushButton>(*page, QStringLiteral("historyClose"))->click();
    QTest::qWait(10);
    EXPECT_FALSE(page->findChild<OverlayLayer*>(QStringLiteral("syncHistoryLayer")));
}

TEST_F(SettingsScreenTest, RestoreReloadsTheStoresAfterThePageClosed) {
    addSession(QStringLiteral("1"));
    auto client = std::make_shared<StandInBackupClient>(root().prefs());
    client->backups.append(StandInBackup::takeFrom(root().prefs(), QStringLiteral("2026-03-05T09:07:00.000Z")));
    hooks().syncBackups = client;
    addSession(QStringLiteral("2"));
    auto page = open();
    tap(find(*page, QStringLiteral("syncHistoryRow")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(*page, QStringLiteral("restorePill")) != nullptr; }, 60000));
    tap(find(*page, QStringLiteral("restorePill")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(*page, QStringLiteral("restoreConfirm")) != nullptr; }, 60000));
    client->gate.closed = true;
    find<QPushButton>(*page, QStringLiteral("restoreConfirm"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->restored.isEmpty(); }, 60000));

    page.reset();
    client->gate.closed = false;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root().get<SavedSessionsNotifier>().state().size() == 1; }, 60000));
    EXPECT_EQ(root().get<SavedSessionsNotifier>().state().first().id, QStringLiteral("1"));
}

TEST_F(SettingsScreenTest, DeveloperSectionTestsAndSavesTheEngineAddress) {
    LoopbackServer server;
    server.server().Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.start();
    ApiConfig& api = root().get<ApiConfig>();
    api.setBackend(QStringLiteral("https://user:secret@cloud.example.com"));
    root().get<DevModeHolder>().set(true);
    auto page = open();
    auto* field = find<QLineEdit>(*page, QStringLiteral("engineAddressField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(page->engineAddressText(), QStringLiteral("https://user:secret@cloud.example.com"));
    EXPECT_FALSE(text(*page, QStringLiteral("devRow_Server")).contains(QStringLiteral("secret")));
    EXPECT_EQ(text(*page, QStringLiteral("devRow_Local")), QStringLiteral("No"));
    EXPECT_EQ(text(*page, QStringLiteral("devRow_AuDD Token")), QStringLiteral("No"));

    // Blanks only: neither button does anything.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("   "));
    tap(find(*page, QStringLiteral("testConnectionButton")));
    tap(find(*page, QStringLiteral("saveEngineButton")));
    QTest::qWait(20);
    EXPECT_TRUE(notices(*page).isEmpty());

    field->selectAll();
    QTest::keyClicks(field, server.url());
    tap(find(*page, QStringLiteral("testConnectionButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices(*page).isEmpty(); }, 60000));
    EXPECT_EQ(notices(*page).last(), QStringLiteral("Connection OK"));
    EXPECT_EQ(api.backend(), QStringLiteral("https://user:secret@cloud.example.com")) << "a test changes nothing";

    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("localhost:9000"));
    tap(find(*page, QStringLiteral("saveEngineButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices(*page).size() == 2; }, 60000));
    EXPECT_EQ(notices(*page).last(), QStringLiteral("Enter an http:// or https:// address with a host."));
    EXPECT_FALSE(store().containsKey(QStringLiteral("backend_url")));

    field = find<QLineEdit>(*page, QStringLiteral("engineAddressField"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("http://localhost:9000"));
    tap(find(*page, QStringLiteral("saveEngineButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices(*page).size() == 3; }, 60000));
    EXPECT_EQ(notices(*page).last(), QStringLiteral("Saved. Applies now, until the app restarts."));
    EXPECT_EQ(api.backend(), QStringLiteral("http://localhost:9000"));
    settle(*page);
    EXPECT_EQ(text(*page, QStringLiteral("devRow_Server")), QStringLiteral("http://localhost:9000"));
    EXPECT_EQ(text(*page, QStringLiteral("devRow_Local")), QStringLiteral("Yes"));
    EXPECT_EQ(find<QLineEdit>(*page, QStringLiteral("engineAddressField"))->text(), QStringLiteral("http://localhost:9000"));
}

TEST_F(SettingsScreenTest, OptimizedRowFollowsTheBackgroundJob) {
    QTemporaryDir files;
    AnalysisMap batch;
    for (int i = 0; i < 3; ++i) {
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("t%1.wav").arg(i);
        a.track.filePath = files.filePath(a.track.fileName);
        QFile file(a.track.filePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        batch.insert(QStringLiteral("t%1").arg(i), makeAnalysisPtr(a));
    }
    root().get<AnalysisCacheNotifier>().addAll(batch);
    BackgroundSpectralNotifier& job = root().get<BackgroundSpectralNotifier>();
    bool hold = true;
    int analysed = 0;
    job.setTiming({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    job.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return true; });
    job.setAnalyzer([&](QString) -> QCoro::Task<std::optional<SpectralResult>> {
        // The second track is held until the test has looked at the page.
        if (++analysed == 2) {
            while (hold) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
        }
        co_return std::nullopt;
    });
    auto page = open();
    QCoro::Task<> pass = job.processUnenhancedTracks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return analysed == 2; }, 60000));
    settle(*page);
    EXPECT_EQ(text(*page, QStringLiteral("statOptimized")), QStringLiteral("1/3..."));
    EXPECT_EQ(text(*page, QStringLiteral("statAnalyzed")), QStringLiteral("3"));
    hold = false;
    QCoro::waitFor(std::move(pass));
    settle(*page);
    EXPECT_EQ(text(*page, QStringLiteral("statOptimized")), QStringLiteral("3"));
}

TEST_F(SettingsScreenTest, TheShellHostsItAsPageSix) {
    ShellHooks shell(root());
    installSettingsShellHooks(shell, root());
    ASSERT_TRUE(shell.pages.count(6));
    std::unique_ptr<QWidget> page(shell.pages.at(6)(QStringLiteral("settings_panel_1"), nullptr));
    auto* settings = qobject_cast<SettingsScreen*>(page.get());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->key(), QStringLiteral("settings_panel_1"));
}

TEST_F(SettingsScreenTest, Screenshots) {
    addTracks(12);
    addSession(QStringLiteral("1"));
    root().get<DevModeHolder>().set(true);
    for (const char* language : {"en", "es"}) {
        QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QString::fromLatin1(language)));
        auto page = open();
        settle(*page);
        EXPECT_FALSE(saveScreenshot(*page, QSize(760, 2300), QStringLiteral("settings_page_") + QString::fromLatin1(language))
                         .isEmpty());
    }
}

} // namespace
