#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

// The pages the shell hosts, by page number (= workspace panel index).
struct ShellPageInfo {
    QString keyPrefix;  // the page's identity key is prefix + panel id ("main" in the single layout)
    QString panelTitle; // English capitals in every language
    QString icon;
    QSize designSize; // the smallest area the page is laid out in at full size
};

// 0 library … 6 settings, 7 folders (an empty box); other numbers have no page.
const ShellPageInfo* shellPageInfo(int page);
QString shellPageKey(int page, const QString& panelId = QStringLiteral("main"));

// How much a page of design size `design` is scaled down in an area of `area`: 1 when it fits
// (or misses by less than 1 %), else the smaller of the two shrink factors.
double pageScale(QSize area, QSize design);
// An area this small shows only the page's icon.
bool showsIconOnly(QSize area);

// Builds the page with that identity key. Pages that join later install theirs in ShellHooks.
using PageFactory = std::function<QWidget*(const QString& key, QWidget* parent)>;

// The page of a subsystem that has not joined yet: its title and icon, and nothing pretending
// to work.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& key, const QString& title, const QString& icon, QWidget* parent = nullptr);
    const QString& key() const { return m_key; }

private:
    QString m_key;
};
