#pragma once
// Draws a list line " n<TAB>topic" as the marker picture, the number and
// the topic in columns under the heading "      #       Topic"; a line
// without a TAB (the placeholder) as it stands.
#include <QStyledItemDelegate>

namespace talvo {

class ListLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace talvo
