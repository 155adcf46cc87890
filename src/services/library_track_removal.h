#pragma once

#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include "providers/analysis_cache_provider.h"

class AppRoot;

// Takes tracks out of the library: their analyses, overrides and folder places go, each store
// changed once and written once however many tracks leave (removing 50,000 tracks one by one
// would copy and write each store 50,000 times). The analysis cache's new state is written at
// once; the override and folder stores report their local changes as every change of theirs
// does. Favourites, cues, saved sessions and the audio files stay. A store that cannot be written
// is logged; the others are still changed. The tracks' files leave the import journal, so an
// import cut short before they left it never brings a deleted track back.
QCoro::Task<> removeTracksFromLibrary(AppRoot& root, QSet<QString> trackIds);

// Takes the files of the given tracks of `library` off the import journal.
void forgetImportsOf(AppRoot& root, const AnalysisMap& library, const QSet<QString>& trackIds);
