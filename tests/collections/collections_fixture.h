/*
 * Puts the collections page into a real window on top of the shared library fixture, so that tests
 * drive it with mouse events. A test normally sets the library and creates its collections, then
 * calls openScreen(), which fills window and screen. The helpers that look up tiles and rows read
 * screen without a null check, so they need that call first, or a test that fills both members by
 * hand.
 */
#pragma once

#include "library/library_fixture.h"
#include "providers/smart_collections_providers.h"
#include "services/smart_collections_service.h"
#include "support/test_data.h"
#include "ui/desktop/collections/collection_tracks_panel.h"
#include "ui/desktop/collections/smart_collections_screen.h"

#include <QTest>
#include <QVBoxLayout>

#include <memory>

// A library with a fixed clock and the collections page in a window of its own.
class CollectionsFixture : public LibraryFixture {
public:
    // The clock is pinned before a test can create a collection or open the page, so code that
    // asks it for the time gets the same instant on each run.
    explicit CollectionsFixture(const char* language = "en") : LibraryFixture(language) {
        root().get<CollectionsClock>().now = [] { return isoTime("2025-03-10T18:00:00"); };
    }

    SmartCollectionsScreen& openScreen(QSize size = QSize(1200, 760)) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new SmartCollectionsScreen(root(), window.get());
        layout->addWidget(screen);
        window->show();
        settle();
        // The first list is counted in a worker.
        waitUntil([this] { return root().get<CollectionMatchesNotifier>().isCurrent(); }, 5000);
        settle();
        return *screen;
    }

    SmartCollection create(const QString& name, QList<CollectionRule> rules, quint32 color = 0xFF8B5CF6) {
        return QCoro::waitFor(root().get<SmartCollectionsService>().create(name, std::move(rules), color));
    }

    static CollectionRule bpmRule(double min, double max) {
        CollectionRule rule(CollectionRuleType::bpmRange);
        rule.minBpm = min;
        rule.maxBpm = max;
        return rule;
    }

    static TrackSpec track(const QString& id, double bpm, int energy = 6) {
        TrackSpec s;
        s.id = id;
        s.title = QStringLiteral("Title ") + id;
        s.artist = QStringLiteral("Artist ") + id;
        s.bpm = bpm;
        s.energy = energy;
        return s;
    }

    CollectionTile* tile(const QString& id) {
        for (CollectionTile* t : screen->listPanel()->tiles()) {
            if (t->objectName() == QStringLiteral("collectionTile_") + id) {
                return t;
            }
        }
        return nullptr;
    }

    // An empty string stands for a tile that is not there, so a wait can poll this while the list
    // replaces its tiles.
    QString subtitle(const QString& id) {
        CollectionTile* t = tile(id);
        return t ? t->subtitle() : QString();
    }

    CollectionTrackList& list() { return *screen->tracksPanel()->list(); }
    QPoint rowCentre(int row) { return list().visualRect(list().model()->index(row, 0)).center(); }
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(list().viewport(), Qt::LeftButton, modifiers, rowCentre(row));
    }
    QSet<QString> selection() { return root().get<CollectionTrackSelectionHolder>().get(); }

    // Owns the screen as its Qt parent. As a member of the derived class it is destroyed before
    // the LibraryFixture part.
    std::unique_ptr<QWidget> window;
    SmartCollectionsScreen* screen = nullptr;
};
