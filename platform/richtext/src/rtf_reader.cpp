// The RTF reader: one pass over the bytes with an explicit stack of group
// states, so that no input can make it recurse.  Text goes through a Sink
// that writes either into the document or into the cells of the table row
// being read.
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
#include <vector>

namespace richtext {
namespace {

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

enum class BorderTarget : uint8_t { None, Left, Top, Right, Bottom, Between, Bar, Cell, Row };

enum class BorderKind : uint8_t { None, Single, Double };

struct Border {
    BorderKind kind = BorderKind::None;
    int width = -1;
    int space = -1;
    bool operator==(const Border&) const = default;
};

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
constexpr int kRowsPlacedAtOnce = 256;

// The control words this reader knows, looked up once per word: comparing
// the word with each name in turn cost more than all the rest of the reader.
enum WordId : uint16_t {
    kW_unknown,
    kW_ansi,
    kW_ansicpg,
    kW_b,
    kW_background,
    kW_blue,
    kW_box,
    kW_brdrb,
    kW_brdrbar,
    kW_brdrbtw,
    kW_brdrcf,
    kW_brdrdb,
    kW_brdrl,
    kW_brdrnil,
    kW_brdrnone,
    kW_brdrr,
    kW_brdrt,
    kW_brdrtriple,
    kW_brdrw,
    kW_brsp,
    kW_bullet,
    kW_cb,
    kW_cell,
    kW_cellx,
    kW_cf,
    kW_chcbpat,
    kW_clpadl,
    kW_colortbl,
    kW_deff,
    kW_dibitmap,
    kW_emdash,
    kW_emfblip,
    kW_emspace,
    kW_endash,
    kW_enspace,
    kW_f,
    kW_fcharset,
    kW_fi,
    kW_fonttbl,
    kW_frametablines,
    kW_fs,
    kW_green,
    kW_highlight,
    kW_i,
    kW_intbl,
    kW_jpegblip,
    kW_ldblquote,
    kW_li,
    kW_lin,
    kW_line,
    kW_lquote,
    kW_mac,
    kW_macpict,
    kW_margb,
    kW_margbsxn,
    kW_margl,
    kW_marglsxn,
    kW_margr,
    kW_margrsxn,
    kW_margt,
    kW_margtsxn,
    kW_nestcell,
    kW_nosupersub,
    kW_page,
    kW_pagebb,
    kW_paperh,
    kW_paperw,
    kW_par,
    kW_pard,
    kW_pc,
    kW_pca,
    kW_pghsxn,
    kW_pgwsxn,
    kW_pichgoal,
    kW_picscalex,
    kW_picscaley,
    kW_pict,
    kW_picwgoal,
    kW_plain,
    kW_pmmetafile,
    kW_pngblip,
    kW_qc,
    kW_qj,
    kW_ql,
    kW_qmspace,
    kW_qr,
    kW_rdblquote,
    kW_red,
    kW_ri,
    kW_rin,
    kW_row,
    kW_rquote,
    kW_sa,
    kW_sb,
    kW_sect,
    kW_shp,
    kW_shpinst,
    kW_sl,
    kW_slmult,
    kW_sn,
    kW_sp,
    kW_strike,
    kW_striked,
    kW_sub,
    kW_super,
    kW_sv,
    kW_tab,
    kW_tb,
    kW_tqc,
    kW_tqdec,
    kW_tqr,
    kW_trgaph,
    kW_trowd,
    kW_tx,
    kW_u,
    kW_uc,
    kW_ul,
    kW_uld,
    kW_uldash,
    kW_uldb,
    kW_ulnone,
    kW_ulth,
    kW_ulw,
    kW_ulwave,
    kW_viewbksp,
    kW_wbitmap,
    kW_wmetafile,
};

WordId LookupWord(const QByteArray& w) {
    static const QHash<QByteArray, WordId> kWords = {
        {"ansi", kW_ansi},
        {"ansicpg", kW_ansicpg},
        {"b", kW_b},
        {"background", kW_background},
        {"blue", kW_blue},
        {"box", kW_box},
        {"brdrb", kW_brdrb},
        {"brdrbar", kW_brdrbar},
        {"brdrbtw", kW_brdrbtw},
        {"brdrcf", kW_brdrcf},
        {"brdrdb", kW_brdrdb},
        {"brdrl", kW_brdrl},
        {"brdrnil", kW_brdrnil},
        {"brdrnone", kW_brdrnone},
        {"brdrr", kW_brdrr},
        {"brdrt", kW_brdrt},
        {"brdrtriple", kW_brdrtriple},
        {"brdrw", kW_brdrw},
        {"brsp", kW_brsp},
        {"bullet", kW_bullet},
        {"cb", kW_cb},
        {"cell", kW_cell},
        {"cellx", kW_cellx},
        {"cf", kW_cf},
        {"chcbpat", kW_chcbpat},
        {"clpadl", kW_clpadl},
        {"colortbl", kW_colortbl},
        {"deff", kW_deff},
        {"dibitmap", kW_dibitmap},
        {"emdash", kW_emdash},
        {"emfblip", kW_emfblip},
        {"emspace", kW_emspace},
        {"endash", kW_endash},
        {"enspace", kW_enspace},
        {"f", kW_f},
        {"fcharset", kW_fcharset},
        {"fi", kW_fi},
        {"fonttbl", kW_fonttbl},
        {"frametablines", kW_frametablines},
        {"fs", kW_fs},
        {"green", kW_green},
        {"highlight", kW_highlight},
        {"i", kW_i},
        {"intbl", kW_intbl},
        {"jpegblip", kW_jpegblip},
        {"ldblquote", kW_ldblquote},
        {"li", kW_li},
        {"lin", kW_lin},
        {"line", kW_line},
        {"lquote", kW_lquote},
        {"mac", kW_mac},
        {"macpict", kW_macpict},
        {"margb", kW_margb},
        {"margbsxn", kW_margbsxn},
        {"margl", kW_margl},
        {"marglsxn", kW_marglsxn},
        {"margr", kW_margr},
        {"margrsxn", kW_margrsxn},
        {"margt", kW_margt},
        {"margtsxn", kW_margtsxn},
        {"nestcell", kW_nestcell},
        {"nosupersub", kW_nosupersub},
        {"page", kW_page},
        {"pagebb", kW_pagebb},
        {"paperh", kW_paperh},
        {"paperw", kW_paperw},
        {"par", kW_par},
        {"pard", kW_pard},
        {"pc", kW_pc},
        {"pca", kW_pca},
        {"pghsxn", kW_pghsxn},
        {"pgwsxn", kW_pgwsxn},
        {"pichgoal", kW_pichgoal},
        {"picscalex", kW_picscalex},
        {"picscaley", kW_picscaley},
        {"pict", kW_pict},
        {"picwgoal", kW_picwgoal},
        {"plain", kW_plain},
        {"pmmetafile", kW_pmmetafile},
        {"pngblip", kW_pngblip},
        {"qc", kW_qc},
        {"qj", kW_qj},
        {"ql", kW_ql},
        {"qmspace", kW_qmspace},
        {"qr", kW_qr},
        {"rdblquote", kW_rdblquote},
        {"red", kW_red},
        {"ri", kW_ri},
        {"rin", kW_rin},
        {"row", kW_row},
        {"rquote", kW_rquote},
        {"sa", kW_sa},
        {"sb", kW_sb},
        {"sect", kW_sect},
        {"shp", kW_shp},
        {"shpinst", kW_shpinst},
        {"sl", kW_sl},
        {"slmult", kW_slmult},
        {"sn", kW_sn},
        {"sp", kW_sp},
        {"strike", kW_strike},
        {"striked", kW_striked},
        {"sub", kW_sub},
        {"super", kW_super},
        {"sv", kW_sv},
        {"tab", kW_tab},
        {"tb", kW_tb},
        {"tqc", kW_tqc},
        {"tqdec", kW_tqdec},
        {"tqr", kW_tqr},
        {"trgaph", kW_trgaph},
        {"trowd", kW_trowd},
        {"tx", kW_tx},
        {"u", kW_u},
        {"uc", kW_uc},
        {"ul", kW_ul},
        {"uld", kW_uld},
        {"uldash", kW_uldash},
        {"uldb", kW_uldb},
        {"ulnone", kW_ulnone},
        {"ulth", kW_ulth},
        {"ulw", kW_ulw},
        {"ulwave", kW_ulwave},
        {"viewbksp", kW_viewbksp},
        {"wbitmap", kW_wbitmap},
        {"wmetafile", kW_wmetafile},
    };
    return kWords.value(w, kW_unknown);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int CodePageOfCharset(int charset) {
    switch (charset) {
    case 0: return 1252;
    case 255: return 437;
    default: return 0;
    }
}

QTextCharFormat BaseCharFormat(const QString& family) {
    QTextCharFormat f;
    if (!family.isEmpty()) f.setFontFamilies({family});
    f.setFontPointSize(12);
    return f;
}

class Reader {
public:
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
    void ControlSymbol(char c);
    void HexByte(int byte);
    void TextByte(char c);
    void FinishPicture();
    void SkipBinary(int64_t n, bool keep);
    QChar DecodeByte(uint8_t b) const;
    bool ApplyBorderWord(const QByteArray& word, WordId id, bool has_param, int param);
    Border* TargetBorder();
    void CommitFont() {
        font_entry_.name = font_entry_.name.trimmed();
        if (fonts_.size() < kMaxFonts || fonts_.contains(font_entry_.number)) fonts_[font_entry_.number] = font_entry_;
    }
    static int FontCodePage(const FontEntry& f) { return f.charset == 2 ? -1 : CodePageOfCharset(f.charset); }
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
    int skip_nesting_ = 0;
    bool skip_pops_ = true;
    int uc_skip_ = 0;

    int code_page_ = 1252;
    int default_font_ = -1;
    QHash<int, FontEntry> fonts_;
    FontEntry font_entry_;
    bool font_entry_open_ = false;
    std::vector<QColor> colors_;
    int red_ = -1, green_ = -1, blue_ = -1;
    PictureState picture_;
    QString shape_name_, shape_value_, last_shape_name_;

    // Pending text of the current run.
    QString pending_;
    QTextCharFormat pending_format_;
    uint64_t format_serial_ = 0, pending_serial_ = ~uint64_t{0};
    bool paragraph_empty_ = true;
    mutable ParaState cached_para_;
    mutable bool cached_page_break_ = false, cached_para_valid_ = false;
    mutable QTextBlockFormat cached_block_;
    QTextBlockFormat block_format_;  // the format of the paragraph the cursor is in
    bool page_break_next_ = false;

    // Table rows: cells are buffered until \row, since Qt wants the column
    // count when the table is made.
    bool in_row_ = false;
    std::vector<Cell> cells_;
    Cell cell_;
    Paragraph cell_para_;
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

RtfImportResult Reader::Parse() {
    RtfImportResult result;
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
    struct EndEdit {
        QTextCursor& c;
        ~EndEdit() { c.endEditBlock(); }
    } end_edit{cursor_};
    while (pos_ < n && !done_) {
        char c = p[pos_++];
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
                if (pos_ - start > 32) word = "?";
                bool has_param = false;
                bool neg = false;
                int64_t value = 0;
                if (pos_ < n && p[pos_] == '-' && pos_ + 1 < n && IsDigit(p[pos_ + 1])) {
                    neg = true;
                    ++pos_;
                }
                while (pos_ < n && IsDigit(p[pos_])) {
                    has_param = true;
                    if (value < (int64_t{1} << 40)) value = value * 10 + (p[pos_] - '0');
                    ++pos_;
                }
                if (pos_ < n && p[pos_] == ' ') ++pos_;
                if (neg) value = -value;
                int param = static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
                if (word == "bin") {
                    if (uc_skip_ > 0) --uc_skip_;
                    SkipBinary(neg ? 0 : value, Top().dest == Dest::Picture);
                    break;
                }
                ControlWord(word, has_param, param);
            } else {
                ++pos_;
                if (d == '\'') {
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
        case '\r':
        case '\n':
            break;
        default:
            if (!started) break;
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
    if (!done_) Warn("the file ends inside an open group");
    FlushText();
    if (in_row_ || !cell_para_.runs.empty() || !cells_.empty()) EndRow();
    // The last paragraph has no \par of its own.
    LeaveTable();
    cursor_.setBlockFormat(CurrentBlockFormat());
    result.ok = true;
    result.settings = settings_;
    result.warnings = warnings_;
    return result;
}

void Reader::SkipBinary(int64_t n, bool keep) {
    int64_t left = in_.size() - pos_;
    if (n > left) {
        Warn("binary data runs past the end of the file");
        n = left;
    }
    if (keep) picture_.data.append(in_.constData() + pos_, static_cast<qsizetype>(n));
    pos_ += static_cast<qsizetype>(n);
}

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
        if (parent.font_table_root && font_entry_open_ && !font_entry_.name.trimmed().isEmpty()) CommitFont();
        if (parent.font_table_root) font_entry_open_ = false;
        if (closing.font_table_root && fonts_.contains(default_font_)) {
            // The table is complete: the default font becomes the base.
            const FontEntry& f = fonts_[default_font_];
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
    if (id == kW_brdrt) target(BorderTarget::Top);
    else if (id == kW_brdrb) target(BorderTarget::Bottom);
    else if (id == kW_brdrl) target(BorderTarget::Left);
    else if (id == kW_brdrr) target(BorderTarget::Right);
    else if (id == kW_brdrbtw) target(BorderTarget::Between);
    else if (id == kW_brdrbar) target(BorderTarget::Bar);
    else if (id == kW_box) {
        target(BorderTarget::None);
        p.box = true;
        each([](Border& b) { b.kind = BorderKind::Single; });
    } else if (w.startsWith("clbrdr")) {
        target(BorderTarget::Cell);
        cell_borders_ = true;
    } else if (w.startsWith("trbrdr")) {
        target(BorderTarget::Row);
        cell_borders_ = true;
    } else if (id == kW_brdrw) each([&](Border& b) { b.width = std::clamp(param, 0, 1440); });
    else if (id == kW_brsp) each([&](Border& b) { b.space = std::clamp(param, 0, 1440); });
    else if (id == kW_brdrcf) {
    } else if (w.startsWith("brdr")) {
        BorderKind kind = BorderKind::Single;
        if (id == kW_brdrdb || id == kW_brdrtriple || w.startsWith("brdrthtn") || w.startsWith("brdrtnth"))
            kind = BorderKind::Double;
        else if (id == kW_brdrnone || id == kW_brdrnil)
            kind = BorderKind::None;
        each([&](Border& b) { b.kind = kind; });
    } else {
        return false;
    }
    return true;
}

QTextBlockFormat Reader::CurrentBlockFormat() const {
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
        if (p.between_b.kind == BorderKind::None && (style & ~(kFrameTabLines | kFrameDoubleTabLines)))
            style |= kFrameConnected;
        f.setProperty(kFrameStyleProperty, style);
        f.setProperty(kFrameLineWidthProperty, width >= 0 ? width : kDefaultFrameLineWidth);
        f.setProperty(kFrameDistanceProperty, space >= 0 ? space : kDefaultFrameDistance);
    }
    if (page_break_next_) f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    return f;
}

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
        if (pending_.isEmpty() || pending_format_ != g.chr) {
            FlushText();
            pending_format_ = g.chr;
        }
        pending_serial_ = format_serial_;
    }
    pending_ += c;
    if (!in_row_ && !g.para.in_table) paragraph_empty_ = false;
}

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

void Reader::LeaveTable() {
    if (table_columns_ == 0) return;
    PlaceRows();
    cursor_.setPosition(table_->lastPosition() + 1);
    block_format_ = cursor_.blockFormat();
    table_ = nullptr;
    table_columns_ = 0;
    table_rows_placed_ = 0;
}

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
    if (page_break_next_) {
        page_break_next_ = false;
        ending = CurrentBlockFormat();
    }
    cursor_.insertBlock(ending, Top().chr);
    block_format_ = ending;
    paragraph_empty_ = true;
}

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

void Reader::EndRow() {
    FlushText();
    if (!cell_para_.runs.empty() || !cell_.paragraphs.empty()) EndCell();
    in_row_ = false;
    if (cells_.empty()) return;
    const int columns = static_cast<int>(cells_.size());
    if (columns != table_columns_) {
        // A row of another width starts a table of its own.
        LeaveTable();
        table_columns_ = columns;
        table_format_ = RowTableFormat(columns);
    }
    for (Cell& c : cells_) waiting_cells_.push_back(std::move(c));
    cells_.clear();
    // Rows are placed once as many wait as are placed, so that the table
    // is passed over a logarithmic number of times and the rows waiting never
    // take more room than the table itself.
    const int waiting_rows = static_cast<int>(waiting_cells_.size()) / columns;
    if (waiting_rows >= std::max(kRowsPlacedAtOnce, table_rows_placed_)) PlaceRows();
    cell_borders_ = false;
    paragraph_empty_ = true;  // the paragraph after the table
}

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
    FlushText();
    if (in_row_ || Top().para.in_table) {
        cell_para_.runs.push_back({QString(), f, true});
    } else {
        LeaveTable();
        cursor_.insertImage(f);
        paragraph_empty_ = false;
    }
}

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

QChar Reader::DecodeByte(uint8_t b) const {
    if (b < 0x80) return QChar(b);
    int cp = stack_.back().font_code_page;
    if (cp < 0) return QChar(b);  // a symbol font keeps its byte
    const char16_t* table = dos::CodePageHighHalf(cp != 0 ? cp : code_page_);
    if (!table) table = dos::CodePageHighHalf(1252);
    return QChar(table[b - 0x80]);
}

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
    case '\n':
    case '\r':
        if (Top().dest == Dest::Text) EndParagraph();
        break;
    default:
        break;
    }
}

// Destinations this reader leaves out with everything inside them.
bool IsSkippedDestination(const QByteArray& w) {
    static const QSet<QByteArray> kSkipped = {
        "info", "stylesheet", "header", "headerl", "headerr", "headerf", "footer", "footerl",
        "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor", "fldinst",
        "nonshppict", "xe", "tc", "txe", "rxe", "listtable", "listoverridetable", "revtbl",
        "rsidtbl", "filetbl", "pgdsctbl", "template", "comment", "doccomm", "title", "subject",
        "author", "operator", "keywords", "company", "pn", "do", "ftnsep", "ftnsepc", "ftncn",
        "aftnsep", "aftnsepc", "aftncn", "objdata", "objclass", "objname", "themedata",
        "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "generator", "upr",
        "bkmkstart", "bkmkend", "shpinst", "shprslt", "shptxt", "private", "pict",
    };
    return kSkipped.contains(w);
}

// Destinations whose text is the document's text.
bool IsTransparentDestination(const QByteArray& w) {
    static const QSet<QByteArray> kTransparent = {"shppict", "field", "fldrslt", "object", "result",
                                                  "listtext", "pntext", "ud"};
    return kTransparent.contains(w);
}

void Reader::ControlWord(const QByteArray& w, bool has_param, int param) {
    ++format_serial_;
    const WordId id = LookupWord(w);
    GroupState& g = Top();
    bool first = g.first_word;
    bool starred = g.expect_destination;
    g.first_word = false;
    g.expect_destination = false;

    if (uc_skip_ > 0 && id != kW_u) {
        // A control word stands for one fallback character after \u.
        --uc_skip_;
        return;
    }

    // Destinations.
    if (first) {
        if (id == kW_fonttbl) {
            g.dest = Dest::FontTable;
            g.font_table_root = true;
            return;
        }
        if (id == kW_colortbl) {
            g.dest = Dest::ColorTable;
            return;
        }
        if (id == kW_pict) {
            if (g.dest == Dest::Text) {
                g.dest = Dest::Picture;
                picture_ = PictureState{};
                return;
            }
        }
        if (starred && id == kW_frametablines && g.dest == Dest::Text) {
            g.dest = Dest::TabLines;
            ParaState& outer = stack_[stack_.size() - 2].para;
            outer.bar_tabs = true;
            outer.frame_tab_lines_double = param == 2;
            return;
        }
        if (id == kW_background) {
            g.in_background = true;
            g.dest = Dest::Skip;  // only shape properties are read inside
            return;
        }
        if (g.in_background) {
            if (id == kW_shp || id == kW_shpinst || id == kW_sp) return;
            if (id == kW_sn) {
                g.dest = Dest::ShapeName;
                shape_name_.clear();
                return;
            }
            if (id == kW_sv) {
                g.dest = Dest::ShapeValue;
                shape_value_.clear();
                return;
            }
        }
        if (g.dest == Dest::Text && IsTransparentDestination(w)) return;
        if (starred || IsSkippedDestination(w) || id == kW_shp ||
            (g.dest != Dest::Text && g.dest != Dest::Picture && g.dest != Dest::FontTable &&
             g.dest != Dest::Skip && !g.in_background)) {
            skipping_ = true;
            skip_nesting_ = 0;
            skip_pops_ = true;
            return;
        }
    } else if (starred) {
        // "\*" not at the start of a group: the rest of the group is optional.
        skipping_ = true;
        skip_nesting_ = 0;
        skip_pops_ = true;
        return;
    }

    switch (g.dest) {
    case Dest::FontTable:
        if (id == kW_f) {
            font_entry_.number = param;
            font_entry_open_ = true;
        } else if (id == kW_fcharset) {
            font_entry_.charset = param;
        }
        return;
    case Dest::ColorTable:
        if (id == kW_red) red_ = param;
        else if (id == kW_green) green_ = param;
        else if (id == kW_blue) blue_ = param;
        return;
    case Dest::Picture:
        if (id == kW_pngblip) picture_.kind = PictureState::Png;
        else if (id == kW_jpegblip) picture_.kind = PictureState::Jpeg;
        else if (id == kW_picwgoal) picture_.width_goal = std::clamp(param, 0, 1440 * 100);
        else if (id == kW_pichgoal) picture_.height_goal = std::clamp(param, 0, 1440 * 100);
        else if (id == kW_picscalex) picture_.scale_x = param;
        else if (id == kW_picscaley) picture_.scale_y = param;
        else if (id == kW_emfblip || id == kW_wmetafile || id == kW_macpict || id == kW_dibitmap || id == kW_wbitmap ||
                 id == kW_pmmetafile)
            picture_.kind = PictureState::None;
        return;
    case Dest::TabLines: {
        ParaState& outer = stack_[stack_.size() - 2].para;
        if (id == kW_brdrw) outer.tab_line_width = std::clamp(param, 0, 1440);
        else if (id == kW_brsp) outer.tab_line_space = std::clamp(param, 0, 1440);
        return;
    }
    case Dest::Skip:
    case Dest::ShapeName:
    case Dest::ShapeValue:
        return;
    case Dest::Text:
        break;
    }

    QTextCharFormat& f = g.chr;
    ParaState& p = g.para;
    bool on = !has_param || param != 0;

    // Document.
    if (id == kW_ansi) code_page_ = 1252;
    else if (id == kW_pc) code_page_ = 437;
    else if (id == kW_pca) code_page_ = 850;
    else if (id == kW_mac) { code_page_ = 1252; Warn("Macintosh characters were read as Windows ones"); }
    else if (id == kW_ansicpg) {
        if (dos::CodePageHighHalf(param)) code_page_ = param;
        else Warn(QString("code page %1 was read as 1252").arg(param));
    } else if (id == kW_deff) default_font_ = param;
    else if (id == kW_paperw || id == kW_pgwsxn) { settings_.page.width = std::clamp(param, 1440, 1440 * 50); settings_.has_page = true; }
    else if (id == kW_paperh || id == kW_pghsxn) { settings_.page.height = std::clamp(param, 1440, 1440 * 50); settings_.has_page = true; }
    else if (id == kW_margl || id == kW_marglsxn) { settings_.page.margin_left = std::clamp(param, 0, 1440 * 20); settings_.has_page = true; }
    else if (id == kW_margr || id == kW_margrsxn) { settings_.page.margin_right = std::clamp(param, 0, 1440 * 20); settings_.has_page = true; }
    else if (id == kW_margt || id == kW_margtsxn) { settings_.page.margin_top = std::clamp(param, 0, 1440 * 20); settings_.has_page = true; }
    else if (id == kW_margb || id == kW_margbsxn) { settings_.page.margin_bottom = std::clamp(param, 0, 1440 * 20); settings_.has_page = true; }
    // Special characters.
    else if (id == kW_par) EndParagraph();
    else if (id == kW_line) EmitText(QChar(QChar::LineSeparator));
    else if (id == kW_tab) EmitText(QChar('\t'));
    else if (id == kW_page) {
        FlushText();
        if (!paragraph_empty_ && !in_row_ && !p.in_table) EndParagraph();
        page_break_next_ = true;
    } else if (id == kW_sect) EndParagraph();
    else if (id == kW_cell || id == kW_nestcell) EndCell();
    else if (id == kW_row) EndRow();
    else if (id == kW_emdash) EmitText(QChar(0x2014));
    else if (id == kW_endash) EmitText(QChar(0x2013));
    else if (id == kW_bullet) EmitText(QChar(0x2022));
    else if (id == kW_lquote) EmitText(QChar(0x2018));
    else if (id == kW_rquote) EmitText(QChar(0x2019));
    else if (id == kW_ldblquote) EmitText(QChar(0x201C));
    else if (id == kW_rdblquote) EmitText(QChar(0x201D));
    else if (id == kW_emspace) EmitText(QChar(0x2003));
    else if (id == kW_enspace) EmitText(QChar(0x2002));
    else if (id == kW_qmspace) EmitText(QChar(0x2005));
    else if (id == kW_uc) g.uc = std::clamp(param, 0, 16);
    else if (id == kW_u) {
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
    }
    // Character formatting.
    else if (id == kW_plain) {
        auto def = fonts_.constFind(default_font_);
        f = BaseCharFormat(def != fonts_.constEnd() ? def->name : QString());
        g.font = -1;
        g.font_code_page = def != fonts_.constEnd() ? FontCodePage(*def) : 0;
    } else if (id == kW_b) f.setFontWeight(on ? QFont::Bold : QFont::Normal);
    else if (id == kW_i) f.setFontItalic(on);
    else if (id == kW_ul || id == kW_uld || id == kW_uldb || id == kW_ulw || id == kW_uldash || id == kW_ulth || id == kW_ulwave)
        f.setFontUnderline(on);
    else if (id == kW_ulnone) f.setFontUnderline(false);
    else if (id == kW_strike || id == kW_striked) f.setFontStrikeOut(on);
    else if (id == kW_super) f.setVerticalAlignment(on ? QTextCharFormat::AlignSuperScript : QTextCharFormat::AlignNormal);
    else if (id == kW_sub) f.setVerticalAlignment(on ? QTextCharFormat::AlignSubScript : QTextCharFormat::AlignNormal);
    else if (id == kW_nosupersub) f.setVerticalAlignment(QTextCharFormat::AlignNormal);
    else if (id == kW_f) {
        g.font = param;
        auto e = fonts_.constFind(param);
        if (e != fonts_.constEnd()) {
            f.setFontFamilies({e->name});
            g.font_code_page = FontCodePage(*e);
        }
    } else if (id == kW_fs) {
        if (param <= 0) param = 24;
        if (param > kMaxFontPoints * 2) Warn(QString("font sizes above %1 pt were cut to it").arg(kMaxFontPoints));
        f.setFontPointSize(std::clamp(param, 2, kMaxFontPoints * 2) / 2.0);
    } else if (id == kW_cf) {
        if (param > 0 && param < static_cast<int>(colors_.size()) && colors_[param].isValid())
            f.setForeground(colors_[param]);
        else
            f.clearForeground();
    } else if (id == kW_highlight || id == kW_cb || id == kW_chcbpat) {
        if (param > 0 && param < static_cast<int>(colors_.size()) && colors_[param].isValid())
            f.setBackground(colors_[param]);
        else
            f.clearBackground();
    }
    // Paragraph formatting.
    else if (id == kW_pard) p = ParaState{}; else if (id == kW_ql) p.align = Qt::AlignLeft;
    else if (id == kW_qc) p.align = Qt::AlignHCenter;
    else if (id == kW_qr) p.align = Qt::AlignRight;
    else if (id == kW_qj) p.align = Qt::AlignJustify;
    else if (id == kW_li || id == kW_lin) p.left = std::clamp(param, -31680, 31680);
    else if (id == kW_ri || id == kW_rin) p.right = std::clamp(param, -31680, 31680);
    else if (id == kW_fi) p.first = std::clamp(param, -31680, 31680);
    else if (id == kW_sb) p.before = std::clamp(param, 0, 31680);
    else if (id == kW_sa) p.after = std::clamp(param, 0, 31680);
    else if (id == kW_sl) p.line = std::clamp(param, -31680, 31680);
    else if (id == kW_slmult) p.line_multiple = on;
    else if (id == kW_tqr) p.next_tab = QTextOption::RightTab;
    else if (id == kW_tqc) p.next_tab = QTextOption::CenterTab;
    else if (id == kW_tqdec) p.next_tab = QTextOption::DelimiterTab;
    else if (id == kW_tx || id == kW_tb) {
        if (p.tabs.size() < 64) {
            QTextOption::Tab t(TwipsToPixels(std::clamp(param, 0, 31680)), p.next_tab,
                               p.next_tab == QTextOption::DelimiterTab ? QChar('.') : QChar());
            p.tabs << t;
        }
        p.next_tab = QTextOption::LeftTab;
        if (id == kW_tb) p.bar_tabs = true;
    } else if (id == kW_pagebb) page_break_next_ = true;
    else if (id == kW_intbl) { p.in_table = true; in_row_ = true; }
    else if (id == kW_trowd) {
        FlushText();
        cell_edges_.clear();
        cell_borders_ = false;
        cell_padding_ = 108;
        p.in_table = true;
    } else if (id == kW_trgaph) {
        cell_padding_ = std::clamp(param, 0, 1440);
    } else if (id == kW_clpadl) {
        cell_padding_ = std::clamp(param, 0, 1440);
    } else if (id == kW_cellx) {
        if (cell_edges_.size() < static_cast<size_t>(kMaxTableColumns)) cell_edges_.push_back(std::clamp(param, 0, 31680 * 2));
    } else {
        ApplyBorderWord(w, id, has_param, param);
    }
}

// Answers why rtf cannot be read at all, or an empty text.
QString RefusalOf(const QByteArray& rtf) {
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
    QTextDocument scratch;
    scratch.setUndoRedoEnabled(false);
    scratch.setDefaultFont(cursor.document()->defaultFont());
    QTextCursor sc(&scratch);
    Reader reader(rtf, sc);
    r = reader.Parse();
    if (!r.ok) return r;

    // Rename the pictures after the target's own, then carry them over.
    QTextDocument* target = cursor.document();
    int base = target->property(kImageCountProperty).toInt();
    struct Picture {
        int position;
        QTextImageFormat format;
    };
    std::vector<Picture> pictures;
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
    doc.clear();
    // A new content has no history to undo into.
    bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    QTextCursor c(&doc);
    Reader reader(rtf, c);
    r = reader.Parse();
    doc.setUndoRedoEnabled(undo);
    doc.setProperty(kImageCountProperty, reader.imageCount());
    return r;
}

}  // namespace richtext
