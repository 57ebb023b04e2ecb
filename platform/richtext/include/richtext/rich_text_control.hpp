#pragma once
// RichTextControl: the rich-text control of the client's viewer and editor.
//
// A widget over one QTextDocument that it owns for its whole life (import
// replaces the content, never the document).  The document is laid out in
// pages: page size and margins are given in twips and the document is laid
// out at 96 layout pixels per inch on every device; the screen shows the
// pages one under the other, scaled by the zoom, and PrintPage renders one
// page onto any paint device exactly as the screen lays it out.
//
// The button bar, ruler and status bar (rich_text_bars.hpp) and the
// dialogs (rich_text_dialogs.hpp) are separate widgets that borrow a
// control: the control must outlive them.
//
// Everything here runs on the GUI thread.
#include "richtext/paragraph_frame.hpp"
#include "richtext/rtf.hpp"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>

class QKeyEvent;
class QPaintDevice;
class QTextCursor;
class QTextDocument;

namespace richtext {

class PageView;
class PageTextItem;

// Selection length meaning "to the end of the text".
constexpr int kSelectToEnd = -1;

// Frame line width or distance of a selection whose paragraphs differ.
constexpr int kMixedFrameValue = -1;

enum class ClipboardAction { Cut, Copy, Paste, Delete };

class RichTextControl : public QWidget {
    Q_OBJECT
public:
    explicit RichTextControl(QWidget* parent = nullptr);
    ~RichTextControl() override;

    QTextDocument* document() const;
    // The cursor of the view; changing the returned copy changes nothing
    // until it is given back with setTextCursor.
    QTextCursor textCursor() const;
    void setTextCursor(const QTextCursor& cursor);

    // Content.
    QString plainText() const;               // paragraphs and line breaks separated by "\n"
    void setPlainText(const QString& text);  // replaces everything
    void insertPlainText(const QString& text);  // at the cursor; CR LF and LF end paragraphs
    void clear();
    int characterCount() const;              // characters of the text, paragraph ends not counted

    // RTF.  A failed import leaves the content as it was and says why in
    // RtfImportResult::error; callers show "Can't import file: " + path.
    RtfImportResult loadRtf(const QByteArray& rtf);          // replaces everything
    RtfImportResult insertRtf(const QByteArray& rtf);        // at the cursor
    RtfImportResult loadRtfFile(const QString& path);
    RtfImportResult insertRtfFile(const QString& path);
    QByteArray toRtf() const;
    bool saveRtfFile(const QString& path, QString* error = nullptr) const;

    // Editing.
    bool isReadOnly() const { return read_only_; }
    void setReadOnly(bool read_only);
    void clipboardAction(ClipboardAction action);
    // Asked before every key press reaches the text; answering false drops
    // the key (the caller beeps if it wants to).  Empty: every key passes.
    using KeyFilter = std::function<bool(const QKeyEvent&)>;
    void setKeyFilter(KeyFilter filter) { key_filter_ = std::move(filter); }

    // Fonts and colours.  The text font is the font of text without one of
    // its own; typing into an empty control uses it too.
    void setTextFont(const QString& family, double point_size);
    QFont textFont() const;
    QColor selectionTextColor() const;        // colour at the cursor or the selection start
    void setSelectionTextColor(const QColor& color);
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& color);

    // Selection, in characters from the start of the text.
    int selectionStart() const;
    int selectionLength() const;
    void setSelectionStart(int start);        // collapses the selection there
    void setSelectionLength(int length);      // from selectionStart; kSelectToEnd for all the rest
    void selectAll();

    // Page layout, in twips.
    PageSetup pageSetup() const { return page_; }
    void setPageSetup(const PageSetup& page);
    void setPageWidth(int twips);
    void setPageHeight(int twips);
    int pageCount() const;
    QSizeF pageSizePixels() const;            // one page at 96 dpi and 100 %

    // Zoom of the screen view: code 0..5 for 100, 30, 50, 75, 200, 400 %.
    static int zoomPercentOfCode(int code);
    int zoomCode() const { return zoom_code_; }
    void setZoomCode(int code);

    // Paragraph marks, tabs and blanks drawn on screen (never printed).
    bool controlCharactersShown() const { return control_chars_; }
    void setControlCharactersShown(bool shown);

    // Frames of the selected paragraphs.  The getters answer for the first
    // selected paragraph (style) or kMixedFrameValue when they differ.
    int frameStyle() const;
    void setFrameStyle(int style);
    int frameLineWidth() const;                // twips
    void setFrameLineWidth(int twips);
    int frameDistance() const;                 // twips
    void setFrameDistance(int twips);

    // Printing.  printPage draws page number page (1-based) onto device, its
    // top left at the device's origin, scaled by the device's resolution and
    // the print zoom; without colour printing every text is black and no
    // background is drawn.  A page out of range draws nothing and answers false.
    // A printer's document ends with the painter that drew on it: to print
    // several pages, keep one QPainter on the printer, call the painter form
    // with the printer's resolution for each page, and newPage() between them.
    bool printPage(QPaintDevice& device, int page) const;
    bool printPage(QPainter& painter, int page, double device_dpi) const;
    bool colorPrinting() const { return color_printing_; }
    void setColorPrinting(bool on) { color_printing_ = on; }
    int printZoom() const { return print_zoom_; }
    void setPrintZoom(int percent);

    // Dialogs of the control, modal over it.  Each answers whether the user
    // confirmed; the change goes to the selection.
    bool showFontDialog();
    bool showParagraphDialog();

    // Where a point of the document (layout pixels) is on screen, in the
    // coordinates of widget, after zoom and scrolling; for the ruler.
    QPointF mapFromDocument(const QPointF& point, const QWidget& widget) const;

    // Cursor place for the status bar, both 1-based: the layout line in
    // the text and the character in that line.
    int cursorLine() const;
    int cursorColumn() const;

signals:
    void textChanged();
    void cursorMoved();          // position, selection or format at the cursor may have changed
    void backgroundChanged(const QColor& color);

private:
    friend class PageTextItem;
    friend class PageView;
    void applyLayout();
    void afterImport(const RtfImportResult& r);
    bool acceptsKey(const QKeyEvent& e) const { return !key_filter_ || key_filter_(e); }
    void mergeBlockFormat(const std::function<void(QTextBlockFormat&)>& change);

    std::unique_ptr<QTextDocument> doc_;
    QObject* scene_ = nullptr;
    PageView* view_ = nullptr;
    PageTextItem* item_ = nullptr;
    PageSetup page_;
    QColor background_ = Qt::white;
    bool read_only_ = false;
    bool control_chars_ = false;
    bool color_printing_ = true;
    int print_zoom_ = 100;
    int zoom_code_ = 0;
    KeyFilter key_filter_;
};

}  // namespace richtext
