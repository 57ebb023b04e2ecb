/*
 * Paints a list row in two passes: the style draws the bare row with its selection, then the
 * marker, number and topic are painted over it at columns measured from the font. The size hint
 * keeps rows tall enough for the marker.
 */
#include "list_line_delegate.hpp"

#include <QApplication>
#include <QIcon>
#include <QPainter>

namespace talvo {

void ListLineDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    QString text = o.text;
    // initStyleOption has filled in the text and icon. Both are emptied so that the style does not
    // draw a second copy under the columns.
    o.text.clear();
    o.icon = QIcon();
    QStyle* style = o.widget ? o.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
    QRect r = option.rect;
    QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) icon.paint(p, QRect(r.left() + 3, r.top() + (r.height() - 14) / 2, 14, 14));
    p->save();
    p->setPen(option.state & QStyle::State_Selected ? option.palette.highlightedText().color()
                                                    : option.palette.text().color());
    qsizetype tab = text.indexOf(QChar('\t'));
    // The columns stand under the heading's "#" and "Topic".
    const QFontMetrics& fm = option.fontMetrics;
    // The picture covers pixels 3 to 17 from the left, so a minimum of 20 keeps the number clear
    // of it in a narrow font.
    int numberX = r.left() + std::max(fm.horizontalAdvance(QStringLiteral("      ")), 20);
    int topicX = r.left() + fm.horizontalAdvance(QStringLiteral("      #       "));
    if (tab < 0) {
        p->drawText(r.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    } else {
        p->drawText(QRect(numberX, r.top(), topicX - numberX, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    text.left(tab).trimmed());
        p->drawText(QRect(topicX, r.top(), r.right() - topicX, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    text.mid(tab + 1));
    }
    p->restore();
}

QSize ListLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // At 18 pixels the 14-pixel picture has 2 above and 2 below.
    return QSize(s.width(), std::max(s.height(), 18));
}

}  // namespace talvo
