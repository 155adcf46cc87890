#pragma once

#include <QFrame>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class AppLocalizations;
class AppRoot;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The confirmation before tracks leave the library; true only for "Delete".
class DesktopDeleteDialog {
public:
    DesktopDeleteDialog() = delete;
    // "Delete 1 track", "Delete 2 tracks" (the same plural in both languages).
    static QString title(const AppLocalizations& l, int count);
    static QCoro::Task<bool> show(const AppLocalizations& l, QWidget* context, int count);
};

// The DJ-notes editor of one track: a field of up to six lines, Cancel and Save.
class EditNotesDialog : public QFrame {
    Q_OBJECT
public:
    // Stores the notes saved: completes once the store holds them, throws when it refused them.
    using Save = std::function<QCoro::Task<>(QString notes)>;

    EditNotesDialog(const AppLocalizations& l, const QString& notes, QWidget* parent = nullptr);
    QPlainTextEdit* field() const { return m_field; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* failureLabel() const { return m_failure; }
    // Save hands the text to `save` and the dialog shows that it is saving until the store holds
    // it, then closes: a dialog gone means the notes stored. A save the store refused is told in
    // the dialog, which stays. True when the notes were saved and stored, false when the dialog
    // was left without saving.
    static QCoro::Task<bool> ask(AppRoot& root, QWidget* context, const QString& notes, Save save);

private:
    QPlainTextEdit* m_field;
    QLabel* m_failure;
    QPushButton* m_cancel;
    QPushButton* m_save;
};

// The batch editor (English only): a genre, a track type and tags for several tracks.
class BatchEditDialog : public QFrame {
    Q_OBJECT
public:
    struct Values {
        std::optional<QString> genre;
        std::optional<QString> trackType;
        std::optional<QString> tags;
    };

    // The track types offered, label and stored value.
    static const QList<std::pair<QString, QString>>& trackTypes();

    // Stores the values applied: completes once the store holds them, throws when it refused them.
    using Save = std::function<QCoro::Task<>(Values values)>;

    BatchEditDialog(const AppLocalizations& l, int count, QWidget* parent = nullptr);
    QLineEdit* genreField() const { return m_genre; }
    QComboBox* typeBox() const { return m_type; }
    QLineEdit* tagsField() const { return m_tags; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* failureLabel() const { return m_failure; }
    // The fields as they stand: an empty field is no value.
    Values values() const;
    // Apply hands the values to `save` and the dialog shows that it is saving until the store
    // holds them (an edit of a whole library takes a moment), then closes: a dialog gone means a
    // change stored. A save the store refused is told in the dialog, which stays. True when the
    // values were applied and stored, false when the dialog was left without applying.
    static QCoro::Task<bool> ask(AppRoot& root, QWidget* context, int count, Save save);

private:
    QLineEdit* m_genre;
    QComboBox* m_type;
    QLineEdit* m_tags;
    QLabel* m_failure;
    QPushButton* m_cancel;
    QPushButton* m_apply;
};
