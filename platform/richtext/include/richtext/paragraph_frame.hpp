#pragma once
// Paragraph frames: lines drawn around (and between the tab columns of) a
// paragraph.  A Qt block has no borders of its own, so a frame travels in
// user properties of the paragraph's QTextBlockFormat; the control draws it
// on screen and on every page it renders, and the RTF writer keeps it.
#include <QTextFormat>

class QPainter;
class QTextDocument;
class QRectF;

namespace richtext {

// Frame style bits.  A side is drawn when its single or its double bit is
// set; the double bit wins when both are.
enum FrameStyleBit : int {
    kFrameLeft = 0x0001,
    kFrameTop = 0x0002,
    kFrameRight = 0x0004,
    kFrameBottom = 0x0008,
    kFrameTabLines = 0x0010,      // a vertical line at every tab stop
    kFrameDoubleLeft = 0x0100,
    kFrameDoubleTop = 0x0200,
    kFrameDoubleRight = 0x0400,
    kFrameDoubleBottom = 0x0800,
    kFrameDoubleTabLines = 0x1000,
    kFrameConnected = 0x10000,    // neighbours with the same frame share one box
};
constexpr int kFrameSides = kFrameLeft | kFrameTop | kFrameRight | kFrameBottom | kFrameTabLines;
constexpr int kFrameDoubleSides = kFrameDoubleLeft | kFrameDoubleTop | kFrameDoubleRight |
                                  kFrameDoubleBottom | kFrameDoubleTabLines;
constexpr int kFrameAllBits = kFrameSides | kFrameDoubleSides | kFrameConnected;

// QTextBlockFormat properties holding a paragraph's frame.
enum FrameProperty : int {
    kFrameStyleProperty = QTextFormat::UserProperty + 0x51,     // int, FrameStyleBit
    kFrameLineWidthProperty = QTextFormat::UserProperty + 0x52, // int, twips
    kFrameDistanceProperty = QTextFormat::UserProperty + 0x53,  // int, twips
};

constexpr int kDefaultFrameLineWidth = 20;  // twips (1 pt)
constexpr int kDefaultFrameDistance = 0;

int FrameStyleOf(const QTextBlockFormat& format);
int FrameLineWidthOf(const QTextBlockFormat& format);
int FrameDistanceOf(const QTextBlockFormat& format);

// Draws the frames of every paragraph of doc that meets clip, in document
// coordinates (pixels at 96 dpi, as the document is laid out).
void DrawParagraphFrames(QPainter& painter, const QTextDocument& doc, const QRectF& clip);

}  // namespace richtext
