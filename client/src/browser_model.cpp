#include "browser_model.hpp"

#include "main_window.hpp"
#include "pictures.hpp"

#include <QIcon>

namespace talvo {

int BrowserModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(entries_.size()) + (placeholder_ ? 1 : 0);
}

QVariant BrowserModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0) return {};
    int row = index.row();
    // With an empty vector, row 0 is no entry, so this branch is where the placeholder gets its
    // text.
    if (!isEntry(row)) {
        if (!placeholder_ || row != 0) return {};
        switch (role) {
        case Qt::DisplayRole: return kPlaceholderLine;
        case kPlaceholderRole: return true;
        case kNewMarkerRole: return false;
        default: return {};
        }
    }
    const BrowserEntry& e = entries_[static_cast<size_t>(row)];
    switch (role) {
    case Qt::DisplayRole: return ListLine(e.Number, e.Topic);
    case Qt::DecorationRole: return QIcon(e.IsNew ? NewMarkerPixmap() : EmptyPixmap());
    case kNewMarkerRole: return e.IsNew;
    case kPlaceholderRole: return false;
    default: return {};
    }
}

int BrowserModel::rowOfNumber(int16_t number) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Number == number) return static_cast<int>(i);
    return -1;
}

void BrowserModel::clear() {
    beginResetModel();
    entries_.clear();
    placeholder_ = false;
    endResetModel();
}

void BrowserModel::append(const BrowserEntry& e) {
    // The placeholder must go before the row is computed: otherwise the first entry would be
    // announced at row 0 while rowCount still counted the placeholder there.
    removePlaceholder();
    int row = static_cast<int>(entries_.size());
    beginInsertRows({}, row, row);
    entries_.push_back(e);
    endInsertRows();
}

void BrowserModel::addPlaceholder() {
    if (placeholder_ || !entries_.empty()) return;
    beginInsertRows({}, 0, 0);
    placeholder_ = true;
    endInsertRows();
}

void BrowserModel::removePlaceholder() {
    if (!placeholder_) return;
    beginRemoveRows({}, 0, 0);
    placeholder_ = false;
    endRemoveRows();
}

void BrowserModel::removeEntry(int row) {
    if (!isEntry(row)) return;
    beginRemoveRows({}, row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
}

void BrowserModel::setNew(int row, bool isNew) {
    // An unchanged marker returns early, so views are not asked to repaint for nothing.
    if (!isEntry(row) || entries_[static_cast<size_t>(row)].IsNew == isNew) return;
    entries_[static_cast<size_t>(row)].IsNew = isNew;
    QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::DecorationRole, kNewMarkerRole});
}

void BrowserModel::setTopic(int row, const QString& topic) {
    if (!isEntry(row)) return;
    entries_[static_cast<size_t>(row)].Topic = topic;
    QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

}  // namespace talvo
