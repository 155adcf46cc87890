#pragma once

#include <QList>
#include <QWidget>

class FamilyTab;
class GenreChipFlow;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class TrackEditForm;

// The genre section of the track edit dialog: a search field, the row of family tabs and the box
// of genre chips. It shows the dialog's form and reports the user's choices; the dialog changes
// the form and hands it back with refresh().
class GenrePicker : public QWidget {
    Q_OBJECT
public:
    GenrePicker(const QString& searchHint, QWidget* parent = nullptr);

    void refresh(const TrackEditForm& form);

    QLineEdit* searchField() const { return m_search; }
    GenreChipFlow* chipFlow() const { return m_chips; }
    QScrollArea* tabRow() const { return m_tabArea; }
    const QList<FamilyTab*>& tabs() const { return m_tabs; }

Q_SIGNALS:
    void searchEdited(const QString& text);
    void familyChosen(const QString& family);
    void genreChosen(const QString& genre);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_search;
    QScrollArea* m_tabArea;
    QWidget* m_tabStrip;
    QHBoxLayout* m_tabLayout;
    QList<FamilyTab*> m_tabs;
    QScrollArea* m_chipArea;
    GenreChipFlow* m_chips;
};
