#pragma once
// The browser's entries, kept once: the browser's list shows them and the
// viewer's Next and Prev walk them, also while the browser is closed.  Row
// i is entry i+1.  With no entry the model may hold the placeholder line
// instead, which is no entry.
#include "article_records.hpp"

#include <QAbstractListModel>

#include <vector>

namespace talvo {

// The line's new marker (bool) beside its picture.
inline constexpr int kNewMarkerRole = Qt::UserRole + 1;
// The line is the placeholder (bool).
inline constexpr int kPlaceholderRole = Qt::UserRole + 2;

class BrowserModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const std::vector<BrowserEntry>& entries() const { return entries_; }
    bool hasPlaceholder() const { return placeholder_; }
    bool isEntry(int row) const { return row >= 0 && row < static_cast<int>(entries_.size()); }
    // -1 when no entry has this number.
    int rowOfNumber(int16_t number) const;

    void clear();
    void append(const BrowserEntry& e);  // takes the placeholder's place
    void addPlaceholder();               // only while there is no entry
    void removePlaceholder();
    void removeEntry(int row);
    void setNew(int row, bool isNew);
    void setTopic(int row, const QString& topic);

private:
    std::vector<BrowserEntry> entries_;
    bool placeholder_ = false;
};

}  // namespace talvo
