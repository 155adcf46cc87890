#pragma once

#include <QString>

#include <optional>

// The order of the library table: one of its columns, either way. The enumerators' positions
// are their stored indices: add new ones at the end only.
enum class SortField { recent, energy, bpm, key, name, artist, type, duration, style, year };
enum class SortDirection { asc, desc };

// "SortField.bpm", "SortDirection.desc".
QString toString(SortField field);
QString toString(SortDirection direction);

struct SortConfig {
    SortField field = SortField::recent;
    SortDirection direction = SortDirection::desc; // the newest tracks first

    SortConfig copyWith(std::optional<SortDirection> newDirection = std::nullopt) const {
        return {field, newDirection.value_or(direction)};
    }
    SortConfig toggleDirection() const {
        return {field, direction == SortDirection::asc ? SortDirection::desc : SortDirection::asc};
    }

    bool operator==(const SortConfig&) const = default;
};
