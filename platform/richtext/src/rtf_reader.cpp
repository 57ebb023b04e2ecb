// The RTF reader: one pass over the bytes with an explicit stack of group
// states, so that no input can make it recurse.  Text goes either into the
// document or into the cells of the table rows being read, which wait and go
// into the document in batches.
#include "richtext/rtf.hpp"

#include <dos/code_pages.hpp>
#include "richtext/paragraph_frame.hpp"
#include "units.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <QUrl>
#include <QHash>
#include <QSet>

#include <cstring>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace richtext {
namespace {

// Where the text and words of a group go. A group inherits the value from the one around it, and
// CloseGroup compares it with the parent's to tell the end of a destination from the end of a
// group inside it.
enum class Dest : uint8_t {
    Text,
    Skip,
    FontTable,
    ColorTable,
    Picture,
    ShapeName,
    ShapeValue,
    TabLines,  // our own group keeping the tab-line style of a frame
};

// The side that the following border words describe. Bar, Cell and Row are remembered so that
// their width and kind do not land on a side of the paragraph.
enum class BorderTarget : uint8_t { None, Left, Top, Right, Bottom, Between, Bar, Cell, Row };

enum class BorderKind : uint8_t { None, Single, Double };

// -1 means that the file gave no value, which is not the same as 0: BuildBlockFormat then looks to
// another side or to a default.
struct Border {
    BorderKind kind = BorderKind::None;
    int width = -1;
    int space = -1;
    bool operator==(const Border&) const = default;
};

// Paragraph properties as read, lengths in twips. The default values are what \pard restores. The
// cache in CurrentBlockFormat relies on the comparison, so a new field that affects the block
// format belongs in here.
struct ParaState {
    Qt::Alignment align = Qt::AlignLeft;
    int left = 0, right = 0, first = 0, before = 0, after = 0;
    int line = 0;  // \sl
    bool line_multiple = false;
    QList<QTextOption::Tab> tabs;
    QTextOption::TabType next_tab = QTextOption::LeftTab;
    Border left_b, top_b, right_b, bottom_b, between_b;
    bool bar_tabs = false;
    bool frame_tab_lines_double = false;
    int tab_line_width = -1, tab_line_space = -1;
    bool in_table = false;
    bool box = false;  // \box: the border words that follow describe all four sides
    BorderTarget border_target = BorderTarget::None;
    bool operator==(const ParaState&) const = default;
};

// What a closing brace undoes. OpenGroup copies the top state and CloseGroup drops the copy, so a
// change made inside a group ends with it unless it is written to the state below, as TabLinesWord
// does.
struct GroupState {
    Dest dest = Dest::Text;
    QTextCharFormat chr;
    ParaState para;
    int uc = 1;
    int font = -1;         // RTF font number of the text
    int font_code_page = 0;  // 0: the document's; -1: a symbol font
    bool in_background = false;
    bool font_table_root = false;    // the \fonttbl group itself, whose groups are entries
    bool expect_destination = false;  // "\*" has just been read
    bool first_word = true;           // no control word read yet in this group
};

struct FontEntry {
    int number = 0;
    QString name;
    int charset = -1;
};

// One picture while its group is open. hex_high holds the first digit of a pair, or -1 between
// pairs, so a line break may fall anywhere in the data. The goals are in twips, 0 if not given;
// the scales are in percent.
struct PictureState {
    enum Kind { None, Png, Jpeg } kind = None;
    QByteArray data;
    int hex_high = -1;
    int width_goal = 0, height_goal = 0;
    int scale_x = 100, scale_y = 100;
};

// One run of text, or one picture, inside a buffered paragraph.
struct Run {
    QString text;
    QTextCharFormat format;
    bool is_image = false;
};

struct Paragraph {
    QTextBlockFormat block;
    std::vector<Run> runs;
};

struct Cell {
    std::vector<Paragraph> paragraphs;
};

constexpr qsizetype kMaxFonts = 4096;
constexpr size_t kMaxColors = 4096;
// The smallest batch that EndRow places while a table is still being read; later batches grow with
// the table.
constexpr int kRowsPlacedAtOnce = 256;

// What a word does to the group it opens, beside whatever else it means.
enum class WordRole : uint8_t {
    Plain,
    SkippedGroup,  // this reader leaves the group out with everything inside it
    TextGroup,     // the group's text is the document's text
};

struct Word {
    std::string_view name;
    WordRole role = WordRole::Plain;
};
constexpr WordRole kSkipped = WordRole::SkippedGroup;
constexpr WordRole kText = WordRole::TextGroup;

// Every control word this reader knows, once.  A word is named in the code by
// its place here, W("par"), which the compiler finds; a name not in the list
// does not compile.  Looking each word up once costs less than comparing it
// with each name in turn, which cost more than all the rest of the reader.
constexpr Word kWords[] = {
    {""},  // any other word
    // Read for what they say.
    {"ansi"}, {"ansicpg"}, {"b"}, {"background"}, {"blue"}, {"box"}, {"brdrb"}, {"brdrbar"}, {"brdrbtw"},
    {"brdrcf"}, {"brdrdb"}, {"brdrl"}, {"brdrnil"}, {"brdrnone"}, {"brdrr"}, {"brdrt"}, {"brdrtriple"},
    {"brdrw"}, {"brsp"}, {"bullet"}, {"cb"}, {"cell"}, {"cellx"}, {"cf"}, {"chcbpat"}, {"clpadl"},
    {"colortbl"}, {"deff"}, {"dibitmap"}, {"emdash"}, {"emfblip"}, {"emspace"}, {"endash"}, {"enspace"}, {"f"},
    {"fcharset"}, {"fi"}, {"fonttbl"}, {"frametablines"}, {"fs"}, {"green"}, {"highlight"}, {"i"}, {"intbl"},
    {"jpegblip"}, {"ldblquote"}, {"li"}, {"lin"}, {"line"}, {"lquote"}, {"mac"}, {"macpict"}, {"margb"},
    {"margbsxn"}, {"margl"}, {"marglsxn"}, {"margr"}, {"margrsxn"}, {"margt"}, {"margtsxn"}, {"nestcell"},
    {"nosupersub"}, {"page"}, {"pagebb"}, {"paperh"}, {"paperw"}, {"par"}, {"pard"}, {"pc"}, {"pca"},
    {"pghsxn"}, {"pgwsxn"}, {"pichgoal"}, {"picscalex"}, {"picscaley"}, {"picwgoal"}, {"plain"},
    {"pmmetafile"}, {"pngblip"}, {"qc"}, {"qj"}, {"ql"}, {"qmspace"}, {"qr"}, {"rdblquote"}, {"red"}, {"ri"},
    {"rin"}, {"row"}, {"rquote"}, {"sa"}, {"sb"}, {"sect"}, {"shp"}, {"sl"}, {"slmult"}, {"sn"}, {"sp"},
    {"strike"}, {"striked"}, {"sub"}, {"super"}, {"sv"}, {"tab"}, {"tb"}, {"tqc"}, {"tqdec"}, {"tqr"},
    {"trgaph"}, {"trowd"}, {"tx"}, {"u"}, {"uc"}, {"ul"}, {"uld"}, {"uldash"}, {"uldb"}, {"ulnone"}, {"ulth"},
    {"ulw"}, {"ulwave"}, {"wbitmap"}, {"wmetafile"},
    // Groups left out with everything inside them (pict and shpinst where they are not read).
    {"aftncn", kSkipped}, {"aftnsep", kSkipped}, {"aftnsepc", kSkipped}, {"annotation", kSkipped},
    {"atnauthor", kSkipped}, {"atnid", kSkipped}, {"author", kSkipped}, {"bkmkend", kSkipped},
    {"bkmkstart", kSkipped}, {"colorschememapping", kSkipped}, {"comment", kSkipped}, {"company", kSkipped},
    {"datastore", kSkipped}, {"do", kSkipped}, {"doccomm", kSkipped}, {"filetbl", kSkipped},
    {"fldinst", kSkipped}, {"footer", kSkipped}, {"footerf", kSkipped}, {"footerl", kSkipped},
    {"footerr", kSkipped}, {"footnote", kSkipped}, {"ftncn", kSkipped}, {"ftnsep", kSkipped},
    {"ftnsepc", kSkipped}, {"generator", kSkipped}, {"header", kSkipped}, {"headerf", kSkipped},
    {"headerl", kSkipped}, {"headerr", kSkipped}, {"info", kSkipped}, {"keywords", kSkipped},
    {"latentstyles", kSkipped}, {"listoverridetable", kSkipped}, {"listtable", kSkipped},
    {"nonshppict", kSkipped}, {"objclass", kSkipped}, {"objdata", kSkipped}, {"objname", kSkipped},
    {"operator", kSkipped}, {"pgdsctbl", kSkipped}, {"pict", kSkipped}, {"pn", kSkipped},
    {"private", kSkipped}, {"revtbl", kSkipped}, {"rsidtbl", kSkipped}, {"rxe", kSkipped},
    {"shpinst", kSkipped}, {"shprslt", kSkipped}, {"shptxt", kSkipped}, {"stylesheet", kSkipped},
    {"subject", kSkipped}, {"tc", kSkipped}, {"template", kSkipped}, {"themedata", kSkipped},
    {"title", kSkipped}, {"txe", kSkipped}, {"upr", kSkipped}, {"xe", kSkipped}, {"xmlnstbl", kSkipped},
    // Groups whose text is the document's text.
    {"field", kText}, {"fldrslt", kText}, {"listtext", kText}, {"object", kText}, {"pntext", kText},
    {"result", kText}, {"shppict", kText}, {"ud", kText},
};

using WordId = uint16_t;

// Evaluated by the compiler alone, so the throw turns an unknown name into a compile error. The
// search starts at 1 because place 0 stands for any word not listed.
consteval WordId W(std::string_view name) {
    for (size_t i = 1; i < std::size(kWords); ++i)
        if (kWords[i].name == name) return static_cast<WordId>(i);
    throw "not a control word of kWords";
}

// The table is built on the first call and kept. A word not listed gives 0, whose role is Plain,
// so the result is a valid index into kWords in either case.
WordId LookupWord(const QByteArray& w) {
    static const QHash<QByteArray, WordId> kIds = [] {
        QHash<QByteArray, WordId> ids;
        for (size_t i = 1; i < std::size(kWords); ++i)
            ids.insert(QByteArray(kWords[i].name.data(), static_cast<qsizetype>(kWords[i].name.size())), static_cast<WordId>(i));
        return ids;
    }();
    return kIds.value(w, 0);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 0 leaves the choice to the document's code page. A font that named no charset, with -1, gets
// that answer too.
int CodePageOfCharset(int charset) {
    switch (charset) {
    case 0: return 1252;
    case 255: return 437;
    default: return 0;
    }
}

// The format before any font word, and the one \plain returns to. 12 points are the 24 half-points
// that RTF assumes without \fs.
QTextCharFormat BaseCharFormat(const QString& family) {
    QTextCharFormat f;
    if (!family.isEmpty()) f.setFontFamilies({family});
    f.setFontPointSize(12);
    return f;
}

// Parse walks the bytes and hands words to ControlWord and characters to EmitText or EmitPlain.
// Text of one format gathers in pending_, and FlushText moves it to the document or the open cell,
// so whatever inserts something or ends a paragraph flushes first. \row moves the finished cells
// to waiting_cells_, and PlaceRows writes those into a table. LeaveTable must run before anything
// is inserted outside the table, since until then rows may be waiting and the cursor is not behind
// them.
class Reader {
public:
    // Keeps references to the bytes and the cursor, so both must outlive the reader.
    Reader(const QByteArray& in, QTextCursor& cursor) : in_(in), cursor_(cursor), doc_(*cursor.document()) {}

    RtfImportResult Parse();
    int imageCount() const { return image_count_; }

private:
    // Text sink.
    void EmitText(QChar c);
    void EmitPlain(const char* text, qsizetype size);  // ASCII, in the text destination
    void FlushText();
    void EndParagraph();
    void EndCell();
    void EndRow();
    void InsertImage(const QImage& image, const PictureState& pic, const char* format);
    void LeaveTable();
    void PlaceRows();
    QTextTableFormat RowTableFormat(int columns) const;
    QTextBlockFormat CurrentBlockFormat() const;
    QTextBlockFormat BuildBlockFormat(const ParaState& p) const;

    // Parser.
    void OpenGroup();
    void CloseGroup();
    void ControlWord(const QByteArray& word, bool has_param, int param);
    void SkipGroup();
    bool DestinationWord(GroupState& g, WordId id, bool starred, int param);
    void FontTableWord(WordId id, int param);
    void ColorTableWord(WordId id, int param);
    void PictureWord(WordId id, int param);
    void TabLinesWord(WordId id, int param);
    bool DocumentWord(WordId id, int param);
    bool BreakWord(GroupState& g, WordId id, int param);
    bool CharacterWord(GroupState& g, WordId id, bool on, int param);
    bool ParagraphWord(ParaState& p, WordId id, bool on, int param);
    bool TableWord(ParaState& p, WordId id, int param);
    void ControlSymbol(char c);
    void HexByte(int byte);
    void TextByte(char c);
    void FinishPicture();
    void SkipBinary(int64_t n, bool keep);
    QChar DecodeByte(uint8_t b) const;
    bool ApplyBorderWord(const QByteArray& word, WordId id, bool has_param, int param);
    Border* TargetBorder();
    // The font number is the key. A second entry with the same number replaces the first, even
    // when kMaxFonts has been reached.
    void CommitFont() {
        font_entry_.name = font_entry_.name.trimmed();
        if (fonts_.size() < kMaxFonts || fonts_.contains(font_entry_.number)) fonts_[font_entry_.number] = font_entry_;
    }
    // Charset 2 is the symbol charset; -1 tells DecodeByte to keep the byte and use no code page.
    static int FontCodePage(const FontEntry& f) { return f.charset == 2 ? -1 : CodePageOfCharset(f.charset); }
    // A text is kept once, so trouble repeated all through a file gives one warning.
    void Warn(const QString& w) {
        if (!warnings_.contains(w)) warnings_ << w;
    }

    GroupState& Top() { return stack_.back(); }

    const QByteArray& in_;
    qsizetype pos_ = 0;
    QTextCursor& cursor_;
    QTextDocument& doc_;
    std::vector<GroupState> stack_;
    bool done_ = false;

    // Skipping a destination: braces are counted, nothing else is kept.
    bool skipping_ = false;
    // Braces opened inside the skipped group and not yet closed.
    int skip_nesting_ = 0;
    // Whether the skipped group has a state on the stack to drop. It is false just for a group
    // beyond kMaxGroupDepth, which got none.
    bool skip_pops_ = true;
    int uc_skip_ = 0;

    int code_page_ = 1252;
    int default_font_ = -1;
    QHash<int, FontEntry> fonts_;
    FontEntry font_entry_;
    bool font_entry_open_ = false;
    // The index is the number that \cf and \highlight use. An entry without components is stored
    // as an invalid colour and means the default.
    std::vector<QColor> colors_;
    // -1 means not named since the last semicolon of the colour table.
    int red_ = -1, green_ = -1, blue_ = -1;
    PictureState picture_;
    // A shape property comes as two groups, \sn with the name and \sv with the value.
    // last_shape_name_ carries the name from the end of the first to the end of the second.
    QString shape_name_, shape_value_, last_shape_name_;

    // Pending text of the current run.
    QString pending_;
    QTextCharFormat pending_format_;
    // format_serial_ goes up with each control word and each brace. While pending_serial_ equals
    // it, the format cannot have changed since the last comparison.
    uint64_t format_serial_ = 0, pending_serial_ = ~uint64_t{0};
    bool paragraph_empty_ = true;
    // The last result of CurrentBlockFormat and the two inputs it was built from; mutable because
    // that method is const.
    mutable ParaState cached_para_;
    mutable bool cached_page_break_ = false, cached_para_valid_ = false;
    mutable QTextBlockFormat cached_block_;
    QTextBlockFormat block_format_;  // the format of the paragraph the cursor is in
    // Set by \page and \pagebb. EndParagraph clears it once a paragraph outside a table has taken
    // the break.
    bool page_break_next_ = false;

    // Table rows: cells are buffered until \row, since Qt wants the column
    // count when the table is made.
    bool in_row_ = false;
    // Three stages of one row: cells_ has its finished cells, cell_ the finished paragraphs of the
    // open cell, and cell_para_ the runs of the open paragraph.
    std::vector<Cell> cells_;
    Cell cell_;
    Paragraph cell_para_;
    // Right edges of the cells from \cellx, in twips from the left end of the row.
    std::vector<int> cell_edges_;
    bool cell_borders_ = false;
    int cell_padding_ = 108;  // twips between a cell's edge and its text
    // The table being read, while nothing but rows of its width followed
    // it.  Its rows wait here and go into the document together: Qt rebuilds
    // a table's whole cell grid after each change of its rows, so that adding
    // them one at a time costs the square of the table.
    QTextTable* table_ = nullptr;     // the part already placed; null while none is
    int table_columns_ = 0;           // 0: no table is being read
    int table_rows_placed_ = 0;
    QTextTableFormat table_format_;
    std::vector<Cell> waiting_cells_;  // rows not yet placed, a row after the other
    bool table_overflow_warned_ = false;

    DocumentSettings settings_;
    QStringList warnings_;
    int image_count_ = 0;
};

// The answer is not ok only when no opening brace was found. Anything else is read as far as it
// goes, with warnings, and what is still pending when the loop ends is written out below it.
RtfImportResult Reader::Parse() {
    RtfImportResult result;
    // Room for the root and kMaxGroupDepth groups, the most that OpenGroup lets in. The stack
    // therefore does not move in memory while references from Top() are in use.
    stack_.reserve(kMaxGroupDepth + 1);
    GroupState root;
    root.chr = BaseCharFormat(QString());
    stack_.push_back(root);  // outside every group; the document's own group sits on it

    // The first group is the document.
    qsizetype n = in_.size();
    const char* p = in_.constData();
    pending_format_ = root.chr;
    bool started = false;
    // One edit block for the whole file: the cursor then skips laying out
    // the block after every insertion, which otherwise costs most of the time.
    cursor_.beginEditBlock();
    block_format_ = cursor_.blockFormat();
    // Closes the edit block on every way out, the early return included.
    struct EndEdit {
        QTextCursor& c;
        ~EndEdit() { c.endEditBlock(); }
    } end_edit{cursor_};
    while (pos_ < n && !done_) {
        char c = p[pos_++];
        // While skipping, three things matter: braces, escaped characters and \bin. A closing
        // brace at nesting 0 is the skipped group's own: in "{\*\foo {a} b}" the count goes to 1,
        // back to 0, and the last brace ends the skipping.
        if (skipping_) {
            if (c == '{') {
                ++skip_nesting_;
            } else if (c == '}') {
                if (skip_nesting_ == 0) {
                    skipping_ = false;
                    // The skipped group may be the document's own.
                    if (skip_pops_ && stack_.size() <= 2) done_ = true;
                    else if (skip_pops_) stack_.pop_back();
                    skip_pops_ = true;
                } else {
                    --skip_nesting_;
                }
            } else if (c == '\\' && pos_ < n) {
                char d = p[pos_];
                if (IsLetter(d)) {
                    qsizetype start = pos_;
                    while (pos_ < n && IsLetter(p[pos_])) ++pos_;
                    // Binary data may hold bytes that look like braces, so \bin has to be
                    // recognised here too and its bytes jumped over.
                    bool is_bin = pos_ - start == 3 && std::memcmp(p + start, "bin", 3) == 0;
                    int64_t value = 0;
                    bool neg = pos_ < n && p[pos_] == '-';
                    if (neg) ++pos_;
                    while (pos_ < n && IsDigit(p[pos_])) {
                        if (value < (int64_t{1} << 40)) value = value * 10 + (p[pos_] - '0');
                        ++pos_;
                    }
                    if (pos_ < n && p[pos_] == ' ') ++pos_;
                    if (is_bin && !neg) SkipBinary(value, false);
                } else {
                    ++pos_;  // an escaped brace must not count
                }
            }
            continue;
        }
        switch (c) {
        case '{':
            // The first brace opens the document's own group, whose state goes on top of the root.
            // From here on the stack holds at least two states.
            if (!started) {
                started = true;
                stack_.push_back(stack_.back());
                Top().first_word = true;
                break;
            }
            OpenGroup();
            break;
        case '}':
            CloseGroup();
            break;
        case '\\': {
            if (pos_ >= n) break;
            char d = p[pos_];
            if (IsLetter(d)) {
                qsizetype start = pos_;
                while (pos_ < n && IsLetter(p[pos_]) && pos_ - start < 32) ++pos_;
                QByteArray word(p + start, pos_ - start);
                while (pos_ < n && IsLetter(p[pos_])) ++pos_;  // an overlong word stays unknown
                // "?" is not in kWords, so the overlong word is looked up as unknown, while its
                // parameter is still read off and does not become text.
                if (pos_ - start > 32) word = "?";
                bool has_param = false;
                bool neg = false;
                int64_t value = 0;
                // A hyphen is a sign only when a digit follows; otherwise it is text after the
                // word.
                if (pos_ < n && p[pos_] == '-' && pos_ + 1 < n && IsDigit(p[pos_ + 1])) {
                    neg = true;
                    ++pos_;
                }
                while (pos_ < n && IsDigit(p[pos_])) {
                    has_param = true;
                    // Further digits are passed over once this bound is reached, so a number of
                    // any length cannot overflow 64 bits.
                    if (value < (int64_t{1} << 40)) value = value * 10 + (p[pos_] - '0');
                    ++pos_;
                }
                // One space ends the word and is not text. A second space is text.
                if (pos_ < n && p[pos_] == ' ') ++pos_;
                if (neg) value = -value;
                // Brought into the range of int before the cast; the methods that read the word
                // then apply narrower limits of their own.
                int param = static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
                // Handled here and not in ControlWord, because the raw bytes must be passed over
                // before the next byte is parsed. Like any word it uses up one fallback character.
                // Inside a picture the bytes are its data.
                if (word == "bin") {
                    if (uc_skip_ > 0) --uc_skip_;
                    SkipBinary(neg ? 0 : value, Top().dest == Dest::Picture);
                    break;
                }
                ControlWord(word, has_param, param);
            } else {
                ++pos_;
                if (d == '\'') {
                    // Both hex digits have to be there. If not, just the backslash and the quote
                    // are dropped, and the next bytes are read as usual.
                    int hi = pos_ < n ? HexValue(p[pos_]) : -1;
                    int lo = pos_ + 1 < n ? HexValue(p[pos_ + 1]) : -1;
                    if (hi >= 0 && lo >= 0) {
                        pos_ += 2;
                        HexByte(hi * 16 + lo);
                    }
                } else {
                    ControlSymbol(d);
                }
            }
            break;
        }
        // A raw line end only folds the file; paragraphs end with \par or an escaped line end.
        case '\r':
        case '\n':
            break;
        default:
            if (!started) break;
            // Here the tests of TextByte and EmitText would come out the same for each byte up to
            // the next brace, backslash or byte that is not plain ASCII, so they are made once for
            // the stretch.
            if (Top().dest == Dest::Text && uc_skip_ == 0 && static_cast<uint8_t>(c) >= 0x20 &&
                static_cast<uint8_t>(c) < 0x80) {
                // A stretch of plain characters goes in at once.
                qsizetype from = pos_ - 1;
                while (pos_ < n) {
                    uint8_t d = static_cast<uint8_t>(p[pos_]);
                    if (d < 0x20 || d >= 0x80 || d == '\\' || d == '{' || d == '}') break;
                    ++pos_;
                }
                EmitPlain(p + from, pos_ - from);
                break;
            }
            TextByte(c);
            break;
        }
    }
    if (!started) {
        result.error = "not an RTF file";
        return result;
    }
    // done_ is set when the document's own group closes. Without it the text read so far is kept.
    if (!done_) Warn("the file ends inside an open group");
    // The order matters: the text joins its row, the row its table, and after LeaveTable the
    // cursor stands in the paragraph that is to be formatted.
    FlushText();
    if (in_row_ || !cell_para_.runs.empty() || !cells_.empty()) EndRow();
    // The last paragraph has no \par of its own.
    LeaveTable();
    // CloseGroup leaves the state of the document's group on the stack, so the paragraph format is
    // still to be had here.
    cursor_.setBlockFormat(CurrentBlockFormat());
    result.ok = true;
    result.settings = settings_;
    result.warnings = warnings_;
    return result;
}

// Moves past n raw bytes and, with keep, adds them to the picture. A count larger than the rest of
// the file is cut to it, so pos_ does not pass the end. n must not be negative, which both callers
// see to.
void Reader::SkipBinary(int64_t n, bool keep) {
    int64_t left = in_.size() - pos_;
    if (n > left) {
        Warn("binary data runs past the end of the file");
        n = left;
    }
    if (keep) picture_.data.append(in_.constData() + pos_, static_cast<qsizetype>(n));
    pos_ += static_cast<qsizetype>(n);
}

// A brace ends a run of fallback characters, and the format may differ after it, hence the new
// serial. A group beyond kMaxGroupDepth is passed over whole and gets no state.
void Reader::OpenGroup() {
    uc_skip_ = 0;
    ++format_serial_;
    if (static_cast<int>(stack_.size()) > kMaxGroupDepth) {
        Warn(QString("groups nested deeper than %1 levels were left out").arg(kMaxGroupDepth));
        skipping_ = true;
        skip_nesting_ = 0;
        skip_pops_ = false;
        return;
    }
    // Read from the parent before the copy is made, and the copy's own flag is cleared: direct
    // children of \fonttbl start an entry, groups inside an entry do not.
    bool entry = stack_.back().font_table_root;
    stack_.push_back(stack_.back());
    GroupState& g = Top();
    g.first_word = true;
    g.expect_destination = false;
    g.font_table_root = false;
    if (entry) {
        // A font entry in a group of its own.
        font_entry_ = FontEntry{};
        font_entry_open_ = true;
    }
}

// Drops the group's state and finishes its destination. A destination is complete when the parent
// has a different one; closing an inner group with the same destination ends nothing.
void Reader::CloseGroup() {
    uc_skip_ = 0;
    ++format_serial_;
    if (stack_.size() <= 2) {
        // The document's group ends; whatever follows is not part of it.
        done_ = true;
        return;
    }
    GroupState closing = std::move(stack_.back());
    stack_.pop_back();
    GroupState& parent = Top();
    switch (closing.dest) {
    case Dest::FontTable:
        // Stores an entry whose name lacked the final semicolon. With a semicolon, EmitText has
        // stored it already and cleared font_entry_open_, so it is not stored twice.
        if (parent.font_table_root && font_entry_open_ && !font_entry_.name.trimmed().isEmpty()) CommitFont();
        if (parent.font_table_root) font_entry_open_ = false;
        if (closing.font_table_root && fonts_.contains(default_font_)) {
            // The table is complete: the default font becomes the base.
            const FontEntry& f = fonts_[default_font_];
            // The states still open, the root included, were made before the table was known.
            // Those without a font of their own, marked by a number below 0, get the default one
            // now.
            for (GroupState& g : stack_) {
                if (g.font < 0) {
                    g.chr.setFontFamilies({f.name});
                    g.font_code_page = FontCodePage(f);
                }
            }
        }
        break;
    case Dest::Picture:
        if (parent.dest != Dest::Picture) FinishPicture();
        break;
    case Dest::ShapeName:
        if (parent.dest != Dest::ShapeName) last_shape_name_ = shape_name_.trimmed();
        break;
    case Dest::ShapeValue:
        if (parent.dest != Dest::ShapeValue && closing.in_background && last_shape_name_ == "fillColor") {
            // The value is a decimal number with red in the lowest byte: 13311 is 0x33FF, that is
            // red 255, green 51, blue 0. Text that is no number, or is out of range, leaves the
            // background as it was.
            bool ok = false;
            long v = shape_value_.trimmed().toLong(&ok);
            if (ok && v >= 0 && v <= 0xFFFFFF)
                settings_.background = QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
        }
        break;
    default:
        break;
    }
}

// Null for None, Bar, Cell and Row: kind, width and space then change nothing.
Border* Reader::TargetBorder() {
    ParaState& p = Top().para;
    switch (p.border_target) {
    case BorderTarget::Left: return &p.left_b;
    case BorderTarget::Top: return &p.top_b;
    case BorderTarget::Right: return &p.right_b;
    case BorderTarget::Bottom: return &p.bottom_b;
    case BorderTarget::Between: return &p.between_b;
    default: return nullptr;
    }
}

// Border words work in two steps: one word picks a side, and those after it give that side its
// kind, width and space. After \box they go to all four sides until a side is picked again.
bool Reader::ApplyBorderWord(const QByteArray& w, WordId id, bool has_param, int param) {
    (void)has_param;
    ParaState& p = Top().para;
    auto each = [&](auto&& fn) {
        if (p.box) {
            for (Border* b : {&p.left_b, &p.top_b, &p.right_b, &p.bottom_b}) fn(*b);
        } else if (Border* b = TargetBorder()) {
            fn(*b);
        }
    };
    auto target = [&](BorderTarget t) {
        p.box = false;
        p.border_target = t;
    };
    // The exact words are tested before the general "brdr" prefix, which takes any other such word
    // for a line style. That is why \brdrcf has an empty branch: without it a colour would switch
    // a border on.
    if (id == W("brdrt")) target(BorderTarget::Top);
    else if (id == W("brdrb")) target(BorderTarget::Bottom);
    else if (id == W("brdrl")) target(BorderTarget::Left);
    else if (id == W("brdrr")) target(BorderTarget::Right);
    else if (id == W("brdrbtw")) target(BorderTarget::Between);
    else if (id == W("brdrbar")) target(BorderTarget::Bar);
    else if (id == W("box")) {
        target(BorderTarget::None);
        p.box = true;
        each([](Border& b) { b.kind = BorderKind::Single; });
    } else if (w.startsWith("clbrdr")) {
        target(BorderTarget::Cell);
        cell_borders_ = true;
    } else if (w.startsWith("trbrdr")) {
        target(BorderTarget::Row);
        cell_borders_ = true;
    } else if (id == W("brdrw")) each([&](Border& b) { b.width = std::clamp(param, 0, 1440); });
    else if (id == W("brsp")) each([&](Border& b) { b.space = std::clamp(param, 0, 1440); });
    else if (id == W("brdrcf")) {
    } else if (w.startsWith("brdr")) {
        // A style not named here, such as \brdrs or \brdrdot, counts as a single line.
        BorderKind kind = BorderKind::Single;
        if (id == W("brdrdb") || id == W("brdrtriple") || w.startsWith("brdrthtn") || w.startsWith("brdrtnth"))
            kind = BorderKind::Double;
        else if (id == W("brdrnone") || id == W("brdrnil"))
            kind = BorderKind::None;
        each([&](Border& b) { b.kind = kind; });
    } else {
        return false;
    }
    return true;
}

QTextBlockFormat Reader::CurrentBlockFormat() const {
    // The page break flag is part of the cache key because BuildBlockFormat reads it besides the
    // paragraph state.
    const ParaState& p = stack_.back().para;
    // Writers repeat the same paragraph format word by word for every
    // paragraph; building the Qt format once for each is most of the cost.
    if (cached_para_valid_ && cached_para_ == p && cached_page_break_ == page_break_next_) return cached_block_;
    cached_para_ = p;
    cached_page_break_ = page_break_next_;
    cached_para_valid_ = true;
    cached_block_ = BuildBlockFormat(p);
    return cached_block_;
}

QTextBlockFormat Reader::BuildBlockFormat(const ParaState& p) const {
    QTextBlockFormat f;
    f.setAlignment(p.align);
    f.setLeftMargin(TwipsToPixels(p.left));
    f.setRightMargin(TwipsToPixels(p.right));
    f.setTextIndent(TwipsToPixels(p.first));
    f.setTopMargin(TwipsToPixels(p.before));
    f.setBottomMargin(TwipsToPixels(p.after));
    // With \slmult, 240 is one line, so 360 gives 150 per cent. Without it a positive value is a
    // least height in twips. A negative one is an exact height in either case, and 0 leaves Qt's
    // own spacing.
    if (p.line != 0) {
        if (p.line_multiple && p.line > 0)
            f.setLineHeight(p.line * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
        else if (p.line < 0)
            f.setLineHeight(TwipsToPixels(-p.line), QTextBlockFormat::FixedHeight);
        else
            f.setLineHeight(TwipsToPixels(p.line), QTextBlockFormat::MinimumHeight);
    }
    if (!p.tabs.isEmpty()) f.setTabPositions(p.tabs);
    int style = 0;
    // A frame has one line width and one distance, so the first bordered side that gives a value
    // decides, in the order left, top, right, bottom. With none at the left, 30 at the top and 15
    // at the bottom, it is 30. Tab lines are asked last.
    int width = -1, space = -1;
    auto side = [&](const Border& b, int single, int dbl) {
        if (b.kind == BorderKind::None) return;
        style |= b.kind == BorderKind::Double ? dbl : single;
        if (b.width >= 0 && width < 0) width = b.width;
        if (b.space >= 0 && space < 0) space = b.space;
    };
    side(p.left_b, kFrameLeft, kFrameDoubleLeft);
    side(p.top_b, kFrameTop, kFrameDoubleTop);
    side(p.right_b, kFrameRight, kFrameDoubleRight);
    side(p.bottom_b, kFrameBottom, kFrameDoubleBottom);
    if (p.bar_tabs) {
        style |= p.frame_tab_lines_double ? kFrameDoubleTabLines : kFrameTabLines;
        if (width < 0) width = p.tab_line_width;
        if (space < 0) space = p.tab_line_space;
    }
    if (style != 0) {
        // The connected bit goes to a frame that has a side and no \brdrbtw line. Tab lines alone
        // are not a side, so they are masked out of the test.
        if (p.between_b.kind == BorderKind::None && (style & ~(kFrameTabLines | kFrameDoubleTabLines)))
            style |= kFrameConnected;
        f.setProperty(kFrameStyleProperty, style);
        f.setProperty(kFrameLineWidthProperty, width >= 0 ? width : kDefaultFrameLineWidth);
        f.setProperty(kFrameDistanceProperty, space >= 0 ? space : kDefaultFrameDistance);
    }
    if (page_break_next_) f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    return f;
}

// Moves the pending run to where it belongs. Within a row it waits in cell_para_; otherwise the
// table is finished first, so that the cursor stands behind it when the text goes in.
void Reader::FlushText() {
    if (pending_.isEmpty()) return;
    if (in_row_ || Top().para.in_table) {
        cell_para_.runs.push_back({pending_, pending_format_, false});
    } else {
        LeaveTable();
        cursor_.insertText(pending_, pending_format_);
    }
    pending_.clear();
}

// Sends one character to the destination of the current group. A character due as a fallback is
// dropped before that, whatever the destination.
void Reader::EmitText(QChar c) {
    if (uc_skip_ > 0) {
        --uc_skip_;
        return;
    }
    GroupState& g = Top();
    switch (g.dest) {
    case Dest::Text:
        break;
    case Dest::FontTable:
        // A semicolon ends the entry. Without one the name grows up to 256 characters and
        // CloseGroup stores it.
        if (c == ';') {
            CommitFont();
            font_entry_ = FontEntry{};
            font_entry_open_ = false;
        } else if (font_entry_.name.size() < 256) {
            font_entry_.name += c;
            font_entry_open_ = true;
        }
        return;
    case Dest::ColorTable:
        if (c == ';' && colors_.size() < kMaxColors) {
            // An entry without components still takes a number, since later ones are counted from
            // it: in "\colortbl;\red255;" number 0 is the default colour and number 1 is red. A
            // component missing beside others counts as 0.
            if (red_ < 0 && green_ < 0 && blue_ < 0)
                colors_.push_back(QColor());
            else
                colors_.push_back(QColor(std::clamp(red_, 0, 255), std::clamp(green_, 0, 255), std::clamp(blue_, 0, 255)));
            red_ = green_ = blue_ = -1;
        }
        return;
    case Dest::ShapeName:
        if (shape_name_.size() < 64) shape_name_ += c;
        return;
    case Dest::ShapeValue:
        if (shape_value_.size() < 64) shape_value_ += c;
        return;
    default:
        return;
    }
    // Formats are compared only when a control word or a brace came since
    // the last character: comparing them for every character costs more
    // than the rest of the reader.
    if (pending_.isEmpty() || pending_serial_ != format_serial_) {
        // A run goes on as long as the format is equal, even across braces and words that changed
        // nothing in it.
        if (pending_.isEmpty() || pending_format_ != g.chr) {
            FlushText();
            pending_format_ = g.chr;
        }
        pending_serial_ = format_serial_;
    }
    pending_ += c;
    if (!in_row_ && !g.para.in_table) paragraph_empty_ = false;
}

// Does for a stretch what EmitText does for one character, without its tests: the caller has made
// sure that the destination is Text, no fallback is due and the bytes are ASCII. A word after text
// can no longer name a destination, hence first_word.
void Reader::EmitPlain(const char* text, qsizetype size) {
    GroupState& g = Top();
    g.first_word = false;
    if (pending_.isEmpty() || pending_serial_ != format_serial_) {
        if (pending_.isEmpty() || pending_format_ != g.chr) {
            FlushText();
            pending_format_ = g.chr;
        }
        pending_serial_ = format_serial_;
    }
    pending_.append(QLatin1StringView(text, size));
    if (!in_row_ && !g.para.in_table) paragraph_empty_ = false;
}

// EndRow sets table_columns_ and adds waiting cells in the same call, so once the columns are not
// 0, PlaceRows either has made table_ or makes it here.
void Reader::LeaveTable() {
    if (table_columns_ == 0) return;
    PlaceRows();
    // The cells were filled through another cursor. This one moves to the paragraph that Qt keeps
    // behind a table, and the format noted for the current paragraph is read again.
    cursor_.setPosition(table_->lastPosition() + 1);
    block_format_ = cursor_.blockFormat();
    table_ = nullptr;
    table_columns_ = 0;
    table_rows_placed_ = 0;
}

// \cellx gives right edges, Qt wants widths. Edges 1000 and 3000 with three columns give 1000,
// 2000 and, for the missing edge, 1440. An edge that does not lie beyond the one before gives the
// least width, 15 twips.
QTextTableFormat Reader::RowTableFormat(int columns) const {
    QTextTableFormat tf;
    tf.setBorder(cell_borders_ ? 1 : 0);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setCellSpacing(0);
    tf.setCellPadding(TwipsToPixels(cell_padding_));
    QList<QTextLength> widths;
    int prev = 0;
    for (int i = 0; i < columns; ++i) {
        int edge = i < static_cast<int>(cell_edges_.size()) ? cell_edges_[i] : prev + 1440;
        widths << QTextLength(QTextLength::FixedLength, TwipsToPixels(std::max(edge - prev, 15)));
        prev = edge;
    }
    tf.setColumnWidthConstraints(widths);
    return tf;
}

// Puts the waiting rows into the table, making it if none is placed yet.
// Each call costs Qt one pass over the whole table, which EndRow keeps to a
// number that grows with the logarithm of the rows.
void Reader::PlaceRows() {
    if (waiting_cells_.empty()) return;
    const int columns = table_columns_;
    const int rows = static_cast<int>(waiting_cells_.size()) / columns;
    int first_row = table_rows_placed_;
    if (!table_) {
        QTextBlock before = cursor_.block();
        // Not done for the document's first paragraph, which has none before it, nor right behind
        // another table, where the deletion would act inside that table's last cell.
        bool drop_before = before.length() <= 1 && before.previous().isValid() &&
                           QTextCursor(before.previous()).currentTable() == nullptr;
        table_ = cursor_.insertTable(rows, columns, table_format_);
        if (drop_before) {
            // The table takes the place of the empty paragraph the last \par opened.
            QTextCursor join(before.previous());
            join.movePosition(QTextCursor::EndOfBlock);
            join.deleteChar();
        }
    } else {
        table_->appendRows(rows);
    }
    table_rows_placed_ += rows;
    // Where each new cell starts, read while the table's grid is fresh: the
    // text then goes in from the last cell back, so that no insertion moves
    // a cell still to be filled and no lookup has to rebuild the grid.
    std::vector<int> starts;
    starts.reserve(waiting_cells_.size());
    for (int r = first_row; r < table_rows_placed_; ++r)
        for (int c = 0; c < columns; ++c) starts.push_back(table_->cellAt(r, c).firstPosition());
    QTextCursor cc(&doc_);
    for (size_t i = waiting_cells_.size(); i-- > 0;) {
        cc.setPosition(starts[i]);
        // A new cell already holds one empty paragraph. The first waiting paragraph takes that
        // over, and each further one adds a block.
        bool first = true;
        for (const Paragraph& p : waiting_cells_[i].paragraphs) {
            if (!first) cc.insertBlock();
            cc.setBlockFormat(p.block);
            first = false;
            for (const Run& r : p.runs) {
                if (r.is_image)
                    cc.insertImage(r.format.toImageFormat());
                else
                    cc.insertText(r.text, r.format);
            }
        }
    }
    waiting_cells_.clear();
}

// Ends the paragraph at \par. Within a table it goes to the open cell, and in_row_ is set so that
// the text that follows stays in that cell.
void Reader::EndParagraph() {
    FlushText();
    if (in_row_ || Top().para.in_table) {
        cell_para_.block = CurrentBlockFormat();
        cell_.paragraphs.push_back(std::move(cell_para_));
        cell_para_ = Paragraph{};
        in_row_ = true;
        return;
    }
    LeaveTable();
    // Most paragraphs end with the format they were opened with.
    QTextBlockFormat ending = CurrentBlockFormat();
    if (ending != block_format_) cursor_.setBlockFormat(ending);
    // The paragraph just ended has the break in its format by now. The flag is cleared and the
    // format built again, so that the next paragraph does not begin with the same break.
    if (page_break_next_) {
        page_break_next_ = false;
        ending = CurrentBlockFormat();
    }
    // The new paragraph starts with the format of the old one, since RTF properties hold until
    // they are changed.
    cursor_.insertBlock(ending, Top().chr);
    block_format_ = ending;
    paragraph_empty_ = true;
}

// Adds the text since the last \par as the cell's final paragraph, even if it is empty, so a cell
// in cells_ has at least one paragraph.
void Reader::EndCell() {
    FlushText();
    cell_para_.block = CurrentBlockFormat();
    cell_.paragraphs.push_back(std::move(cell_para_));
    cell_para_ = Paragraph{};
    if (static_cast<int>(cells_.size()) < kMaxTableColumns) {
        cells_.push_back(std::move(cell_));
    } else {
        if (!table_overflow_warned_) {
            Warn(QString("table rows wider than %1 cells were joined into their last cell").arg(kMaxTableColumns));
            table_overflow_warned_ = true;
        }
        Cell& last = cells_.back();
        for (Paragraph& p : cell_.paragraphs) last.paragraphs.push_back(std::move(p));
    }
    cell_ = Cell{};
    in_row_ = true;
}

// Ends the row at \row or at the end of the file. A cell begun without its \cell is finished
// first, and a row without cells adds nothing.
void Reader::EndRow() {
    FlushText();
    if (!cell_para_.runs.empty() || !cell_.paragraphs.empty()) EndCell();
    in_row_ = false;
    if (cells_.empty()) return;
    const int columns = static_cast<int>(cells_.size());
    // Following rows with the same number of cells join the table and use the format taken from
    // its first row.
    if (columns != table_columns_) {
        // A row of another width starts a table of its own.
        LeaveTable();
        table_columns_ = columns;
        table_format_ = RowTableFormat(columns);
    }
    size_t tallest = 0;
    for (const Cell& c : cells_) tallest = std::max(tallest, c.paragraphs.size());
    if (tallest <= static_cast<size_t>(kMaxCellParagraphs)) {
        for (Cell& c : cells_) waiting_cells_.push_back(std::move(c));
    } else {
        // Qt lays a row out as one piece, and a row thousands of pages tall
        // takes it minutes: such a row goes on in further rows of the table.
        Warn(QString("table cells of more than %1 paragraphs were continued in further rows").arg(kMaxCellParagraphs));
        // With 2500 paragraphs in one cell and 3 in its neighbour, three rows come out: 1000 and
        // 3, 1000 and none, 500 and none. The empty parts are needed because waiting_cells_ must
        // hold whole rows.
        for (size_t from = 0; from < tallest; from += kMaxCellParagraphs) {
            for (Cell& c : cells_) {
                Cell part;
                size_t to = std::min(c.paragraphs.size(), from + kMaxCellParagraphs);
                for (size_t i = from; i < to; ++i) part.paragraphs.push_back(std::move(c.paragraphs[i]));
                waiting_cells_.push_back(std::move(part));
            }
        }
    }
    cells_.clear();
    // Rows are placed once as many wait as are placed, so that the table
    // is passed over a logarithmic number of times and the rows waiting never
    // take more room than the table itself.
    const int waiting_rows = static_cast<int>(waiting_cells_.size()) / columns;
    // If no row is split, the batches are 256, 256, 512 and 1024 rows: from the second on, each
    // doubles the table.
    if (waiting_rows >= std::max(kRowsPlacedAtOnce, table_rows_placed_)) PlaceRows();
    cell_borders_ = false;
    paragraph_empty_ = true;  // the paragraph after the table
}

// Registers the image under a new name and inserts a reference to it. The size is the goal in
// twips, or the image's own pixels without one, times the scale: a goal of 1440 at 50 per cent is
// half an inch.
void Reader::InsertImage(const QImage& image, const PictureState& pic, const char* format) {
    QString name = QString("rtf-image-%1").arg(++image_count_);
    doc_.addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat f;
    f.setName(name);
    double w = pic.width_goal > 0 ? TwipsToPixels(pic.width_goal) : image.width();
    double h = pic.height_goal > 0 ? TwipsToPixels(pic.height_goal) : image.height();
    f.setWidth(w * std::clamp(pic.scale_x, 1, 1000) / 100.0);
    f.setHeight(h * std::clamp(pic.scale_y, 1, 1000) / 100.0);
    f.setProperty(kImageBytesProperty, pic.data);
    f.setProperty(kImageKindProperty, QString::fromLatin1(format));
    // Text read before the picture has to go in before it.
    FlushText();
    if (in_row_ || Top().para.in_table) {
        cell_para_.runs.push_back({QString(), f, true});
    } else {
        LeaveTable();
        cursor_.insertImage(f);
        paragraph_empty_ = false;
    }
}

// picture_ is emptied first, so the early returns leave nothing behind for the next picture. A
// picture of no known kind is dropped silently; one that fails to decode gives a warning.
void Reader::FinishPicture() {
    PictureState pic = std::move(picture_);
    picture_ = PictureState{};
    if (pic.kind == PictureState::None) return;
    const char* format = pic.kind == PictureState::Png ? "PNG" : "JPEG";
    QBuffer buffer(&pic.data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    QImage image = reader.read();
    if (image.isNull()) {
        Warn("a picture could not be read and was left out");
        return;
    }
    InsertImage(image, pic, format);
}

// Bytes below 0x80 are taken as ASCII. Above that the font's code page counts, or the document's
// if the font names none; where that has no table, 1252 is used.
QChar Reader::DecodeByte(uint8_t b) const {
    if (b < 0x80) return QChar(b);
    int cp = stack_.back().font_code_page;
    if (cp < 0) return QChar(b);  // a symbol font keeps its byte
    const char16_t* table = dos::CodePageHighHalf(cp != 0 ? cp : code_page_);
    if (!table) table = dos::CodePageHighHalf(1252);
    return QChar(table[b - 0x80]);
}

// Takes the byte of a \'hh. In a picture it is passed over, as picture data comes as bare hex
// digits or through \bin.
void Reader::HexByte(int byte) {
    GroupState& g = Top();
    g.first_word = false;
    if (g.dest == Dest::Picture) return;
    if (byte < 0x20 && byte != '\t') {
        // A control byte is no text, but it stands for a fallback character.
        if (uc_skip_ > 0) --uc_skip_;
        return;
    }
    EmitText(DecodeByte(static_cast<uint8_t>(byte)));
}

// In a picture the characters are hex digits, two to a byte: 4 and A give 0x4A. Other characters
// there, such as spaces, are passed over.
void Reader::TextByte(char c) {
    GroupState& g = Top();
    if (g.dest == Dest::Picture) {
        int v = HexValue(c);
        if (v < 0) return;
        if (picture_.hex_high < 0) {
            picture_.hex_high = v;
        } else {
            picture_.data.append(static_cast<char>(picture_.hex_high * 16 + v));
            picture_.hex_high = -1;
        }
        return;
    }
    if (g.dest == Dest::Skip) return;
    g.first_word = false;
    if (c == '\t') {
        EmitText(QChar('\t'));
        return;
    }
    if (static_cast<uint8_t>(c) < 0x20) return;
    EmitText(DecodeByte(static_cast<uint8_t>(c)));
}

void Reader::ControlSymbol(char c) {
    switch (c) {
    case '\\':
    case '{':
    case '}':
        TextByte(c);
        break;
    case '~':
        EmitText(QChar(0x00A0));
        break;
    case '-':
        EmitText(QChar(0x00AD));
        break;
    case '_':
        EmitText(QChar(0x2011));
        break;
    case '*':
        Top().expect_destination = true;
        break;
    // A backslash before a line end means the same as \par.
    case '\n':
    case '\r':
        if (Top().dest == Dest::Text) EndParagraph();
        break;
    default:
        break;
    }
}

// Fallbacks are dealt with first, then destinations, then the words of the current destination.
// Both group flags are read and cleared at once, so any word, used or not, ends the place where a
// destination may be named.
void Reader::ControlWord(const QByteArray& w, bool has_param, int param) {
    ++format_serial_;
    const WordId id = LookupWord(w);
    GroupState& g = Top();
    bool first = g.first_word;
    bool starred = g.expect_destination;
    g.first_word = false;
    g.expect_destination = false;

    if (uc_skip_ > 0 && id != W("u")) {
        // A control word stands for one fallback character after \u.
        --uc_skip_;
        return;
    }
    if (first && DestinationWord(g, id, starred, param)) return;
    if (!first && starred) {
        // "\*" not at the start of a group: the rest of the group is optional.
        SkipGroup();
        return;
    }

    switch (g.dest) {
    case Dest::FontTable:
        FontTableWord(id, param);
        return;
    case Dest::ColorTable:
        ColorTableWord(id, param);
        return;
    case Dest::Picture:
        PictureWord(id, param);
        return;
    case Dest::TabLines:
        TabLinesWord(id, param);
        return;
    case Dest::Skip:
    case Dest::ShapeName:
    case Dest::ShapeValue:
        return;
    case Dest::Text:
        break;
    }
    // A switch such as \b is on without a number or with any number but 0; \b0 turns it off.
    bool on = !has_param || param != 0;
    // Each method answers whether the word was its own, so the first one that knows it ends the
    // search. Border words come last and get the spelling too, since some families are told by
    // their prefix.
    if (DocumentWord(id, param) || BreakWord(g, id, param) || CharacterWord(g, id, on, param) ||
        ParagraphWord(g.para, id, on, param) || TableWord(g.para, id, param))
        return;
    ApplyBorderWord(w, id, has_param, param);
}

// The group's state is on the stack already, so the closing brace has to pop it. That happens in
// Parse without CloseGroup, so a font entry or picture around the group is not finished too early.
void Reader::SkipGroup() {
    skipping_ = true;
    skip_nesting_ = 0;
    skip_pops_ = true;
}

// The first word of a group can make it a destination of its own; answers
// whether it did, the word then being used up.
bool Reader::DestinationWord(GroupState& g, WordId id, bool starred, int param) {
    switch (id) {
    case W("fonttbl"):
        g.dest = Dest::FontTable;
        g.font_table_root = true;
        return true;
    case W("colortbl"):
        g.dest = Dest::ColorTable;
        return true;
    case W("pict"):
        // Within another destination the picture is not read: the break leads on to its role in
        // kWords, which skips the group.
        if (g.dest != Dest::Text) break;
        g.dest = Dest::Picture;
        picture_ = PictureState{};
        return true;
    case W("frametablines"): {
        if (!starred || g.dest != Dest::Text) break;
        g.dest = Dest::TabLines;
        // The group describes the paragraph around it, but its own state is lost at the closing
        // brace. The values are therefore written to the state below.
        ParaState& outer = stack_[stack_.size() - 2].para;
        outer.bar_tabs = true;
        outer.frame_tab_lines_double = param == 2;
        return true;
    }
    case W("background"):
        // Inherited by the groups inside, which is how CloseGroup knows a fill colour as the one
        // of the page.
        g.in_background = true;
        g.dest = Dest::Skip;  // only shape properties are read inside
        return true;
    default:
        break;
    }
    if (g.in_background) {
        // These groups only wrap the \sn and \sv groups. Used up here, they escape the skipping
        // that \shp and \shpinst get elsewhere.
        if (id == W("shp") || id == W("shpinst") || id == W("sp")) return true;
        if (id == W("sn")) {
            g.dest = Dest::ShapeName;
            shape_name_.clear();
            return true;
        }
        if (id == W("sv")) {
            g.dest = Dest::ShapeValue;
            shape_value_.clear();
            return true;
        }
    }
    const WordRole role = kWords[id].role;
    // Tested before starred, so that "{\*\shppict ...}" is read as part of the text although it is
    // marked optional.
    if (g.dest == Dest::Text && role == WordRole::TextGroup) return true;
    // Skips optional groups that nothing above took, those listed as skipped, and groups inside a
    // colour table or tab lines group that begin with some other word.
    if (starred || role == WordRole::SkippedGroup || id == W("shp") ||
        (g.dest != Dest::Text && g.dest != Dest::Picture && g.dest != Dest::FontTable && g.dest != Dest::Skip &&
         !g.in_background)) {
        SkipGroup();
        return true;
    }
    // An ordinary word, as in "{\b text}", goes back to ControlWord to be read there.
    return false;
}

// Number and charset wait in the open entry until EmitText meets the semicolon after the name.
void Reader::FontTableWord(WordId id, int param) {
    if (id == W("f")) {
        font_entry_.number = param;
        font_entry_open_ = true;
    } else if (id == W("fcharset")) {
        font_entry_.charset = param;
    }
}

void Reader::ColorTableWord(WordId id, int param) {
    if (id == W("red")) red_ = param;
    else if (id == W("green")) green_ = param;
    else if (id == W("blue")) blue_ = param;
}

// The last kind named counts. The goals are limited to 100 inches here, the scales later in
// InsertImage.
void Reader::PictureWord(WordId id, int param) {
    switch (id) {
    case W("pngblip"): picture_.kind = PictureState::Png; break;
    case W("jpegblip"): picture_.kind = PictureState::Jpeg; break;
    case W("picwgoal"): picture_.width_goal = std::clamp(param, 0, 1440 * 100); break;
    case W("pichgoal"): picture_.height_goal = std::clamp(param, 0, 1440 * 100); break;
    case W("picscalex"): picture_.scale_x = param; break;
    case W("picscaley"): picture_.scale_y = param; break;
    // Kinds this reader cannot show: the picture is left out.
    case W("emfblip"):
    case W("wmetafile"):
    case W("macpict"):
    case W("dibitmap"):
    case W("wbitmap"):
    case W("pmmetafile"): picture_.kind = PictureState::None; break;
    default: break;
    }
}

// As in DestinationWord, the values go to the surrounding group's paragraph. BuildBlockFormat uses
// them only when no side of the frame gives its own.
void Reader::TabLinesWord(WordId id, int param) {
    ParaState& outer = stack_[stack_.size() - 2].para;
    if (id == W("brdrw")) outer.tab_line_width = std::clamp(param, 0, 1440);
    else if (id == W("brsp")) outer.tab_line_space = std::clamp(param, 0, 1440);
}

// The code page and the page of the whole document.
bool Reader::DocumentWord(WordId id, int param) {
    // A single measure is enough to set has_page. The control then takes over the whole page, with
    // the defaults of PageSetup for what the file did not name.
    auto page = [&](int& field, int low, int high) {
        field = std::clamp(param, low, high);
        settings_.has_page = true;
    };
    switch (id) {
    case W("ansi"): code_page_ = 1252; break;
    case W("pc"): code_page_ = 437; break;
    case W("pca"): code_page_ = 850; break;
    case W("mac"):
        code_page_ = 1252;
        Warn("Macintosh characters were read as Windows ones");
        break;
    case W("ansicpg"):
        if (dos::CodePageHighHalf(param)) code_page_ = param;
        else Warn(QString("code page %1 was read as 1252").arg(param));
        break;
    // Only the number is noted, as the font table may come later; CloseGroup and \plain look the
    // font up.
    case W("deff"): default_font_ = param; break;
    case W("paperw"):
    case W("pgwsxn"): page(settings_.page.width, 1440, 1440 * 50); break;
    case W("paperh"):
    case W("pghsxn"): page(settings_.page.height, 1440, 1440 * 50); break;
    case W("margl"):
    case W("marglsxn"): page(settings_.page.margin_left, 0, 1440 * 20); break;
    case W("margr"):
    case W("margrsxn"): page(settings_.page.margin_right, 0, 1440 * 20); break;
    case W("margt"):
    case W("margtsxn"): page(settings_.page.margin_top, 0, 1440 * 20); break;
    case W("margb"):
    case W("margbsxn"): page(settings_.page.margin_bottom, 0, 1440 * 20); break;
    default: return false;
    }
    return true;
}

// Breaks and the characters written as words.
bool Reader::BreakWord(GroupState& g, WordId id, int param) {
    switch (id) {
    case W("par"): EndParagraph(); break;
    case W("line"): EmitText(QChar(QChar::LineSeparator)); break;
    case W("tab"): EmitText(QChar('\t')); break;
    // A break in the middle of a paragraph ends that paragraph first: in "a\page b\par" the a is
    // closed without a break, and the b gets one before it.
    case W("page"):
        FlushText();
        if (!paragraph_empty_ && !in_row_ && !g.para.in_table) EndParagraph();
        page_break_next_ = true;
        break;
    case W("sect"): EndParagraph(); break;
    case W("emdash"): EmitText(QChar(0x2014)); break;
    case W("endash"): EmitText(QChar(0x2013)); break;
    case W("bullet"): EmitText(QChar(0x2022)); break;
    case W("lquote"): EmitText(QChar(0x2018)); break;
    case W("rquote"): EmitText(QChar(0x2019)); break;
    case W("ldblquote"): EmitText(QChar(0x201C)); break;
    case W("rdblquote"): EmitText(QChar(0x201D)); break;
    case W("emspace"): EmitText(QChar(0x2003)); break;
    case W("enspace"): EmitText(QChar(0x2002)); break;
    case W("qmspace"): EmitText(QChar(0x2005)); break;
    case W("uc"): g.uc = std::clamp(param, 0, 16); break;
    case W("u"): {
        int v = param;
        if (v < 0 && v >= -32768) v += 65536;
        QChar c = (v >= 0 && v <= 0xFFFF) ? QChar(static_cast<char16_t>(v)) : QChar(QChar::ReplacementCharacter);
        // Control characters and the codes the document uses for its own
        // structure (frame and object marks) are not text.
        if ((c.unicode() < 0x20 && c != '\t') || (c.unicode() >= 0xFDD0 && c.unicode() <= 0xFDEF) ||
            c == QChar::ObjectReplacementCharacter)
            c = QChar(QChar::ReplacementCharacter);
        uc_skip_ = 0;
        EmitText(c);
        uc_skip_ = g.uc;
        break;
    }
    default: return false;
    }
    return true;
}

bool Reader::CharacterWord(GroupState& g, WordId id, bool on, int param) {
    QTextCharFormat& f = g.chr;
    switch (id) {
    // The font number goes back to -1, so a font table that is completed later can still give this
    // group the default font.
    case W("plain"): {
        auto def = fonts_.constFind(default_font_);
        f = BaseCharFormat(def != fonts_.constEnd() ? def->name : QString());
        g.font = -1;
        g.font_code_page = def != fonts_.constEnd() ? FontCodePage(*def) : 0;
        break;
    }
    case W("b"): f.setFontWeight(on ? QFont::Bold : QFont::Normal); break;
    case W("i"): f.setFontItalic(on); break;
    case W("ul"):
    case W("uld"):
    case W("uldb"):
    case W("ulw"):
    case W("uldash"):
    case W("ulth"):
    case W("ulwave"): f.setFontUnderline(on); break;
    case W("ulnone"): f.setFontUnderline(false); break;
    case W("strike"):
    case W("striked"): f.setFontStrikeOut(on); break;
    case W("super"): f.setVerticalAlignment(on ? QTextCharFormat::AlignSuperScript : QTextCharFormat::AlignNormal); break;
    case W("sub"): f.setVerticalAlignment(on ? QTextCharFormat::AlignSubScript : QTextCharFormat::AlignNormal); break;
    case W("nosupersub"): f.setVerticalAlignment(QTextCharFormat::AlignNormal); break;
    // A number missing from the font table leaves family and code page alone. It is noted all the
    // same, so CloseGroup will not give the group the default font.
    case W("f"): {
        g.font = param;
        auto e = fonts_.constFind(param);
        if (e != fonts_.constEnd()) {
            f.setFontFamilies({e->name});
            g.font_code_page = FontCodePage(*e);
        }
        break;
    }
    case W("fs"):
        // Sizes are in half-points, so 21 is 10.5 points. A missing, zero or negative value counts
        // as 24, that is 12 points.
        if (param <= 0) param = 24;
        if (param > kMaxFontPoints * 2) Warn(QString("font sizes above %1 pt were cut to it").arg(kMaxFontPoints));
        f.setFontPointSize(std::clamp(param, 2, kMaxFontPoints * 2) / 2.0);
        break;
    // Colour 0, a number beyond the table and an entry without components mean the default colour,
    // so the property is removed and not set to black.
    case W("cf"):
        if (param > 0 && param < static_cast<int>(colors_.size()) && colors_[param].isValid())
            f.setForeground(colors_[param]);
        else
            f.clearForeground();
        break;
    case W("highlight"):
    case W("cb"):
    case W("chcbpat"):
        if (param > 0 && param < static_cast<int>(colors_.size()) && colors_[param].isValid())
            f.setBackground(colors_[param]);
        else
            f.clearBackground();
        break;
    default: return false;
    }
    return true;
}

bool Reader::ParagraphWord(ParaState& p, WordId id, bool on, int param) {
    switch (id) {
    // Also ends \box, the chosen border side and the table flag. in_row_ is not part of the
    // paragraph state, so a \pard within a row does not leave the row.
    case W("pard"): p = ParaState{}; break;
    case W("ql"): p.align = Qt::AlignLeft; break;
    case W("qc"): p.align = Qt::AlignHCenter; break;
    case W("qr"): p.align = Qt::AlignRight; break;
    case W("qj"): p.align = Qt::AlignJustify; break;
    case W("li"):
    case W("lin"): p.left = std::clamp(param, -31680, 31680); break;
    case W("ri"):
    case W("rin"): p.right = std::clamp(param, -31680, 31680); break;
    case W("fi"): p.first = std::clamp(param, -31680, 31680); break;
    case W("sb"): p.before = std::clamp(param, 0, 31680); break;
    case W("sa"): p.after = std::clamp(param, 0, 31680); break;
    case W("sl"): p.line = std::clamp(param, -31680, 31680); break;
    case W("slmult"): p.line_multiple = on; break;
    case W("tqr"): p.next_tab = QTextOption::RightTab; break;
    case W("tqc"): p.next_tab = QTextOption::CenterTab; break;
    case W("tqdec"): p.next_tab = QTextOption::DelimiterTab; break;
    case W("tx"):
    case W("tb"):
        // Stops beyond 64 are left out. The kind set by \tqr and the like holds for one stop, so
        // it goes back to left whether or not the stop was stored.
        if (p.tabs.size() < 64) {
            QTextOption::Tab t(TwipsToPixels(std::clamp(param, 0, 31680)), p.next_tab,
                               p.next_tab == QTextOption::DelimiterTab ? QChar('.') : QChar());
            p.tabs << t;
        }
        p.next_tab = QTextOption::LeftTab;
        if (id == W("tb")) p.bar_tabs = true;
        break;
    case W("pagebb"): page_break_next_ = true; break;
    default: return false;
    }
    return true;
}

bool Reader::TableWord(ParaState& p, WordId id, int param) {
    switch (id) {
    case W("intbl"):
        p.in_table = true;
        in_row_ = true;
        break;
    case W("trowd"):
        // Text in front of the row has to be placed before in_table is set, or FlushText would
        // take it for text of the first cell.
        FlushText();
        cell_edges_.clear();
        cell_borders_ = false;
        cell_padding_ = 108;
        p.in_table = true;
        break;
    case W("trgaph"):
    case W("clpadl"): cell_padding_ = std::clamp(param, 0, 1440); break;
    case W("cellx"):
        // Edges beyond kMaxTableColumns are not needed, as EndCell joins the cells they belong to.
        if (cell_edges_.size() < static_cast<size_t>(kMaxTableColumns)) cell_edges_.push_back(std::clamp(param, 0, 31680 * 2));
        break;
    case W("cell"):
    case W("nestcell"): EndCell(); break;
    case W("row"): EndRow(); break;
    default: return false;
    }
    return true;
}

// Answers why rtf cannot be read at all, or an empty text.
QString RefusalOf(const QByteArray& rtf) {
    // Asked before any document is changed. Blanks and line ends may come first, then the five
    // bytes "{\rtf" must follow.
    if (rtf.size() > kMaxRtfBytes) return QString("the file is larger than %1 MB").arg(kMaxRtfBytes / (1024 * 1024));
    qsizetype start = 0;
    while (start < rtf.size() && (rtf[start] == ' ' || rtf[start] == '\r' || rtf[start] == '\n' || rtf[start] == '\t'))
        ++start;
    if (!rtf.mid(start, 5).startsWith("{\\rtf")) return "not an RTF file";
    return QString();
}

// Pictures are resources of the document named "rtf-image-N"; the document
// remembers the last N so that a later insertion gives fresh names.
constexpr const char* kImageCountProperty = "richtextImageCount";

}  // namespace

RtfImportResult ImportRtf(const QByteArray& rtf, QTextCursor& cursor) {
    RtfImportResult r;
    r.error = RefusalOf(rtf);
    if (!r.error.isEmpty()) return r;
    // The file is read into a document of its own and copied over as one fragment, so that the
    // target stays untouched if reading fails.
    QTextDocument scratch;
    scratch.setUndoRedoEnabled(false);
    scratch.setDefaultFont(cursor.document()->defaultFont());
    QTextCursor sc(&scratch);
    Reader reader(rtf, sc);
    r = reader.Parse();
    if (!r.ok) return r;

    // Rename the pictures after the target's own, then carry them over.
    QTextDocument* target = cursor.document();
    // The reader numbers pictures from 1 in each file, which would clash with names in the target.
    // With 3 counted there, the file's first two pictures become 4 and 5.
    int base = target->property(kImageCountProperty).toInt();
    struct Picture {
        int position;
        QTextImageFormat format;
    };
    std::vector<Picture> pictures;
    // Positions are gathered first and formats changed afterwards, since changing formats would
    // disturb the walk over the fragments. A format change moves no text, so the positions stay
    // right.
    for (QTextBlock b = scratch.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextFragment frag = it.fragment();
            if (!frag.charFormat().isImageFormat()) continue;
            for (int i = 0; i < frag.length(); ++i) pictures.push_back({frag.position() + i, frag.charFormat().toImageFormat()});
        }
    }
    for (Picture& p : pictures) {
        QString renamed = QString("rtf-image-%1").arg(++base);
        target->addResource(QTextDocument::ImageResource, QUrl(renamed),
                            scratch.resource(QTextDocument::ImageResource, QUrl(p.format.name())));
        p.format.setName(renamed);
        QTextCursor c(&scratch);
        c.setPosition(p.position);
        c.setPosition(p.position + 1, QTextCursor::KeepAnchor);
        c.setCharFormat(p.format);
    }
    // Kept with the document, so the next insertion goes on counting from here.
    target->setProperty(kImageCountProperty, base);
    QTextCursor all(&scratch);
    all.select(QTextCursor::Document);
    cursor.insertFragment(QTextDocumentFragment(all));
    return r;
}

RtfImportResult ImportRtf(const QByteArray& rtf, QTextDocument& doc) {
    RtfImportResult r;
    r.error = RefusalOf(rtf);
    if (!r.error.isEmpty()) return r;
    // RefusalOf has made sure of an opening brace, which is all that Parse insists on, so a
    // refused file does not cost the old content.
    doc.clear();
    // A new content has no history to undo into.
    bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    QTextCursor c(&doc);
    Reader reader(rtf, c);
    r = reader.Parse();
    doc.setUndoRedoEnabled(undo);
    // The pictures were numbered from 1 in this document itself, so they need no renaming and the
    // reader's count is the last number used.
    doc.setProperty(kImageCountProperty, reader.imageCount());
    return r;
}

}  // namespace richtext
