#include "providers/shell_providers.h"

#include "platform/app_root.h"

ActiveShellPageHolder& activeShellPageProvider() {
    return AppRoot::current().get<ActiveShellPageHolder>();
}
GoToLibraryTrackHolder& goToLibraryTrackProvider() {
    return AppRoot::current().get<GoToLibraryTrackHolder>();
}
SearchFocusTriggerHolder& searchFocusTriggerProvider() {
    return AppRoot::current().get<SearchFocusTriggerHolder>();
}
MissingFilesHolder& missingFilesProvider() {
    return AppRoot::current().get<MissingFilesHolder>();
}
ShowOnlyMissingHolder& showOnlyMissingProvider() {
    return AppRoot::current().get<ShowOnlyMissingHolder>();
}
HealthScanningHolder& healthScanningProvider() {
    return AppRoot::current().get<HealthScanningHolder>();
}
SmartSuggestOpenHolder& smartSuggestOpenProvider() {
    return AppRoot::current().get<SmartSuggestOpenHolder>();
}
PlayerErrorHolder& playerErrorProvider() {
    return AppRoot::current().get<PlayerErrorHolder>();
}
