#pragma once

#include <QString>

#include <array>
#include <optional>

class AppLocalizations;

// The ways a set can be ordered, in the order they are offered. Saved sessions store a mode by
// its id, so the ids never change.
enum class SessionSortMode { suggested, energy, harmonic, bpm, manual };

inline constexpr std::array<SessionSortMode, 5> kSessionSortModes{
    SessionSortMode::suggested, SessionSortMode::energy, SessionSortMode::harmonic, SessionSortMode::bpm,
    SessionSortMode::manual};

class SessionSortModeExt {
public:
    SessionSortModeExt() = delete;

    // "suggested", "energy", "harmonic", "bpm" or "manual".
    static QString id(SessionSortMode mode);
    // The mode whose id is exactly the text; none for an absent or unknown text ("BPM" included).
    static std::optional<SessionSortMode> fromId(const std::optional<QString>& id);
    static QString labelL10n(SessionSortMode mode, const AppLocalizations& l10n);
    static QString descriptionL10n(SessionSortMode mode, const AppLocalizations& l10n);
};
