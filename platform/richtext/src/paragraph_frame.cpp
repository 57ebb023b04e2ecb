/*
 * Draws the border lines of framed paragraphs from properties kept in their block formats. Small
 * readers turn a format into a style, line width and distance, filling in defaults;
 * DrawParagraphFrames then walks the root frame, works out a box for each framed paragraph and
 * strokes the sides its style asks for. Neighbours with the connected bit and equal frames share
 * one box. Coordinates are the document's layout pixels, so the painter passed in must already be
 * scaled and translated to them.
 */
#include "richtext/paragraph_frame.hpp"

#include "units.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

namespace richtext {

int FrameStyleOf(const QTextBlockFormat& f) { return f.intProperty(kFrameStyleProperty) & kFrameAllBits; }

// A missing property would read as 0, so hasProperty is what tells an unset width from a stored
// one.
int FrameLineWidthOf(const QTextBlockFormat& f) {
    return f.hasProperty(kFrameLineWidthProperty) ? f.intProperty(kFrameLineWidthProperty) : kDefaultFrameLineWidth;
}

int FrameDistanceOf(const QTextBlockFormat& f) {
    return f.hasProperty(kFrameDistanceProperty) ? f.intProperty(kFrameDistanceProperty) : kDefaultFrameDistance;
}

namespace {

// Compares the values in effect, so an unset width equals a stored default. The side margins count
// too, because a shared box needs the same left and right edges.
bool SameFrame(const QTextBlockFormat& a, const QTextBlockFormat& b) {
    return FrameStyleOf(a) == FrameStyleOf(b) && FrameLineWidthOf(a) == FrameLineWidthOf(b) &&
           FrameDistanceOf(a) == FrameDistanceOf(b) && a.leftMargin() == b.leftMargin() &&
           a.rightMargin() == b.rightMargin();
}

// A line of the given width, or two of them with a gap of the same width.
void DrawLine(QPainter& p, QPointF a, QPointF b, double width, bool twice) {
    QPen pen(Qt::black, width, Qt::SolidLine, Qt::FlatCap);
    p.setPen(pen);
    if (!twice) {
        p.drawLine(a, b);
        return;
    }
    // The two strokes sit one width to either side of the true line: at width 2 they cover -3 to
    // -1 and 1 to 3, which leaves a gap of 2.
    QPointF d = a.x() == b.x() ? QPointF(width, 0) : QPointF(0, width);
    p.drawLine(a - d, b - d);
    p.drawLine(a + d, b + d);
}

}  // namespace

void DrawParagraphFrames(QPainter& painter, const QTextDocument& doc, const QRectF& clip) {
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    const QTextFrame* root = doc.rootFrame();
    painter.save();
    // Only paragraphs of the root frame carry frames; table cells have borders of their own.
    QTextBlock prev;
    for (auto it = root->begin(); !it.atEnd(); ++it) {
        QTextBlock b = it.currentBlock();
        if (!b.isValid()) {
            // A child frame such as a table gives an invalid block here. Forgetting prev stops the
            // paragraphs on either side of it from joining.
            prev = QTextBlock();
            continue;
        }
        QTextBlockFormat f = b.blockFormat();
        int style = FrameStyleOf(f);
        if (style == 0) {
            prev = b;
            continue;
        }
        QRectF r = layout->blockBoundingRect(b);
        auto next_it = it;
        ++next_it;
        QTextBlock next = next_it.atEnd() ? QTextBlock() : next_it.currentBlock();
        bool connected = style & kFrameConnected;
        bool joins_prev = connected && prev.isValid() && SameFrame(prev.blockFormat(), f);
        bool joins_next = connected && next.isValid() && SameFrame(next.blockFormat(), f);
        // Set before the clip test below, so that a paragraph out of view still counts as the
        // neighbour of the next one.
        prev = b;
        double width = TwipsToPixels(FrameLineWidthOf(f));
        double dist = TwipsToPixels(FrameDistanceOf(f));
        QRectF text(r.left() + f.leftMargin(), r.top() + f.topMargin(),
                    r.width() - f.leftMargin() - f.rightMargin(), r.height() - f.topMargin() - f.bottomMargin());
        QRectF box = text.adjusted(-dist - width / 2, -dist - width / 2, dist + width / 2, dist + width / 2);
        // A connected box runs through the gaps between its paragraphs.
        if (joins_prev) box.setTop(r.top());
        if (joins_next) box.setBottom(r.bottom());
        if (!box.intersects(clip)) continue;
        if (style & (kFrameLeft | kFrameDoubleLeft))
            DrawLine(painter, box.topLeft(), box.bottomLeft(), width, style & kFrameDoubleLeft);
        if (style & (kFrameRight | kFrameDoubleRight))
            DrawLine(painter, box.topRight(), box.bottomRight(), width, style & kFrameDoubleRight);
        // In a joined run the first paragraph draws the top and the last one the bottom, so no
        // line crosses the box between them.
        if ((style & (kFrameTop | kFrameDoubleTop)) && !joins_prev)
            DrawLine(painter, box.topLeft(), box.topRight(), width, style & kFrameDoubleTop);
        if ((style & (kFrameBottom | kFrameDoubleBottom)) && !joins_next)
            DrawLine(painter, box.bottomLeft(), box.bottomRight(), width, style & kFrameDoubleBottom);
        if (style & (kFrameTabLines | kFrameDoubleTabLines)) {
            for (const QTextOption::Tab& t : f.tabPositions()) {
                double x = text.left() + t.position;
                if (x <= box.left() || x >= box.right()) continue;
                DrawLine(painter, QPointF(x, box.top()), QPointF(x, box.bottom()), width,
                         style & kFrameDoubleTabLines);
            }
        }
    }
    painter.restore();
}

}  // namespace richtext
