#pragma once

#include <QColor>
#include <QString>

#include <optional>

// The colours every view marks a track with. They are fixed tables rather than a theme so a
// genre, key or energy looks the same in the library, the mixing views and the exports'
// previews. All lookups ignore case.
class LibraryColorsStatic {
public:
    LibraryColorsStatic() = delete;

    // The first genre rule whose text occurs anywhere in the genre gives the colour, so
    // "tech house" is a house colour while "hard techno" stays a techno one.
    static QColor getGenreColor(const QString& genre);
    // Neighbouring codes get neighbouring hues; minor keys are paler than major ones. A text
    // without a code gives a faint white.
    static QColor getCamelotColor(const std::optional<QString>& code);

    static constexpr QRgb kUnknownGenre = 0xFF90A4AE;
    static constexpr QRgb kNoCamelot = 0x33FFFFFF;
};

class EnergyColors {
public:
    EnergyColors() = delete;
    // English and Spanish energy words alike; anything else is grey.
    static QColor fromKey(const std::optional<QString>& energy);
};

class TrackTypeColors {
public:
    TrackTypeColors() = delete;
    // The classifier's types and the ones users and imported libraries bring; anything else
    // is grey.
    static QColor fromType(const std::optional<QString>& type);
};

// The toolkit's standard grey, for words the tables do not know.
inline constexpr QRgb kLibraryGrey = 0xFF9E9E9E;
