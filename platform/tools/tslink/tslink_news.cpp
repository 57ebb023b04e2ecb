/*
 * Carries out the commands that deal with articles as a whole, each built from several of the
 * link's requests, streams and transfers. ParseNewsCommand checks the arguments without a
 * connection and fills a NewsCommand; RunNewsCommand then stores its code page and raw setting in
 * two variables that the conversions here share, and calls the function for the command. Each of
 * these asks the board, compares the kind, size or wording of the reply, prints plain text or
 * JSON, and returns the program's exit status. Texts are kept in the board's code page while they
 * are worked on and converted for output. Posting is the one command that changes the board in
 * several steps, so a failure partway is reported together with the article's number.
 */
#include "tslink_news.hpp"

#include "iso_date.hpp"
#include "json_text.hpp"
#include "read_file.hpp"

#include <cslink/records.hpp>
#include <dos/code_page_text.hpp>
#include <dos/names.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tslink {
namespace {

using namespace cslink;
namespace fs = std::filesystem;

// The same numbers as in tslink.cpp, whose main returns them as the exit status.
constexpr int kLinkFailed = 1;
constexpr int kDefaultAnswer = 3;
constexpr int kTransferFailed = 4;
// The header ends with a 13-byte field at offset 116, which makes 129. A topic record is a 2-byte
// number, 40 bytes of topic and a 2-byte flag, which makes 44. Replies of another size are not
// read as these records.
constexpr size_t kHeaderSize = 129, kTopicSize = 44;
// Show also treats a stored text that begins with this byte as no text at all.
constexpr char kFailedMark = '\xec';  // ends every text the client sends

// The board keeps its texts in its code page (the command line's
// --code-page); a terminal and JSON want UTF-8.  Set by RunNewsCommand.
int g_codePage = 1252;
// Taken from the command line by RunNewsCommand, like g_codePage.
bool g_raw = false;

std::string Utf8(std::string_view stored) { return g_raw ? std::string(stored) : dos::CodePageToUtf8(stored, g_codePage); }

// A UTF-8 file or argument in the board's code page; what the page lacks
// becomes '?'.  A file that is not UTF-8 is taken to be in the page already.
std::string Latin1(const std::string& text) {
    if (g_raw) return text;
    // This loop only tests whether the text decodes from start to end. One sequence that does not
    // decode leaves the whole text as it is, so a file is never converted in part.
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t n = dos::Utf8Decode(std::string_view(text).substr(i), cp);
        if (n == 0) return text;
        i += n;
    }
    return dos::Utf8ToCodePage(text, g_codePage);
}

// How many characters of a UTF-8 text the board's code page lacks: they
// are stored as "?".
size_t Lacking(const std::string& text) {
    // Goes through the same tests as Latin1 and returns 0 wherever Latin1 would hand the text back
    // unconverted, so that characters are counted only if they are really replaced.
    if (g_raw) return 0;
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t n = dos::Utf8Decode(std::string_view(text).substr(i), cp);
        if (n == 0) return 0;
        i += n;
    }
    dos::Replaced replaced;
    dos::Utf8ToCodePage(text, g_codePage, &replaced);
    return replaced.count;
}

// Expects the board's bytes, not UTF-8; Post passes the typed topic through Latin1 first for that
// reason.
std::string Json(std::string_view stored) { return JsonText(Utf8(stored), g_raw); }

std::string Unpadded(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Reads two bytes, low byte first, so `at + 1` must lie inside `d`; the callers compare the
// record's size before they read. Without the casts to uint8_t a low byte of 0x80 or more would be
// sign-extended and spoil the high byte: 80 00 is 128, FF FF is -1.
int16_t Get16(const std::string& d, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8));
}
// The counterpart of Get16: -1, the value for a set flag, is stored as FF FF. The bytes must
// already exist in `d`.
void Put16(std::string& d, size_t at, int16_t v) {
    d[at] = static_cast<char>(v & 0xff);
    d[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
// Replaces exactly `width` bytes by `width` bytes, so the fields behind it keep their offsets. A
// shorter text is filled up with blanks, a longer one is cut: "Sysop" in a field of 16 is followed
// by 11 blanks.
void PutText(std::string& d, size_t at, size_t width, const std::string& text) {
    std::string field(width, ' ');
    field.replace(0, std::min(text.size(), width), text.substr(0, width));
    d.replace(at, width, field);
}

// Now as the client dates an article: days since 30 December 1899, local
// time, the time of day as the fraction.
double OleNow() {
    time_t now = time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // timegm reads the broken-down local time as if it were UTC. The result counts local seconds,
    // which is what a date without a time zone needs; mktime would turn it back into UTC.
    time_t local = timegm(&t);
    // 25569 is the number of days from 30 December 1899 to 1 January 1970. Noon on 2 January 1970
    // is 129600 seconds, or 1.5 days, and gives 25570.5.
    return static_cast<double>(local) / 86400.0 + 25569.0;
}

// The article's rich-text copy: its lines as paragraphs, as the client's
// editor saves a plain text.
std::string RichText(const std::string& latin1) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 ";
    for (unsigned char c : latin1) {
        // Carriage returns are dropped and the line feed makes the paragraph, so a CR LF pair
        // gives one \par and not two.
        if (c == '\r') continue;
        if (c == '\n') out += "\\par\n";
        else if (c == '\\' || c == '{' || c == '}') out += std::string("\\") + static_cast<char>(c);
        else if (c == '\t') out += "\\tab ";
        else if (c >= 0x80 || c < 0x20) {
            // Bytes outside plain ASCII are written as a backslash, an apostrophe and two hex
            // digits, E9 as \'e9. Since `c` is unsigned, no sign is carried into the hex number.
            char hex[8];
            snprintf(hex, sizeof hex, "\\'%02x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out + "\\par\n}";
}

// Digits only (the board writes numbers zero-padded).
bool ParseNumber(const std::string& text, int lo, int hi, int& out) {
    // At most nine digits, so that stoi cannot overflow: 999999999 still fits an int. Signs and
    // blanks are refused; leading zeros pass, so "00000012" gives 12.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // `out` is set before the range is tested and holds the refused number when false is returned.
    out = std::stoi(text);
    return out >= lo && out <= hi;
}

// Returns the status for a failed link, so that a caller can report and leave in one statement.
int Failed(const std::string& why) {
    std::cerr << "tslink: " << why << "\n";
    return kLinkFailed;
}

// A step after the article was added went wrong: it is there, half made.
int HalfMade(int number, const std::string& step, const std::string& why, int status, bool json) {
    // Nothing is taken back here: the message names the article and the command that deletes it.
    // JSON goes to standard output and the sentence to the error stream in either form. The caller
    // chooses the status, since the step may have failed by the link, the transfer or the module's
    // answer.
    if (json)
        std::cout << "{\"number\":" << number << ",\"posted\":false,\"failed\":" << Json(step) << ",\"reason\":" << Json(why)
                  << "}\n";
    std::cerr << "tslink: article " << number << " was added, but " << step << " failed: " << why
              << "; delete it with: tslink delete " << number << "\n";
    return status;
}

// The order of the steps is fixed: the header packet creates the article, the answer brings its
// number, and the rich text, the plain text and the attachment are then sent under that number. Up
// to the packet a failure leaves nothing on the board; once the number is known, HalfMade reports
// it.
int Post(Client& link, const std::string& app, const NewsCommand& c, bool json) {
    std::string text;
    // The file is read before the header is sent, so an unreadable one does not leave an empty
    // article behind.
    if (!c.textFile.empty() && !ReadFile(c.textFile, text)) return Failed("cannot read " + c.textFile);
    // Counted before the next line converts the text; afterwards a replaced character could not be
    // told from a real question mark.
    size_t lacking = Lacking(c.topic) + Lacking(text);
    text = Latin1(text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Only the last part of the path goes to the board. ParseNewsCommand has held it to a short
    // file name, at most 8 + 1 + 3 = 12 characters, which fits the field of 13.
    std::string attachName = c.attachFile.empty() ? "" : fs::path(c.attachFile).filename().string();

    // The record is filled in by fixed offsets that have to agree with those Show reads. Its size
    // never changes, because Put16 and PutText overwrite bytes in place.
    std::string header(kHeaderSize, '\0');
    Put16(header, 0, 0);
    double created = OleNow();
    std::memcpy(header.data() + 2, &created, 8);  // little-endian, as the wire
    Put16(header, 10, -1);                        // Direct: the file itself is uploaded
    // Tells what the 16-byte field at offset 30 holds: a class name when set, a key when not. With
    // neither given, the flag is set and the field stays blank.
    Put16(header, 12, c.key.empty() ? -1 : 0);    // ClassAccess
    Put16(header, 14, c.permanent ? -1 : 0);
    Put16(header, 16, 0);                         // Email
    Put16(header, 18, -1);                        // ShowCS
    Put16(header, 20, -1);                        // ShowAA
    // Must agree with the `if (!text.empty())` below, which sends the rich text this flag
    // promises. A file with nothing but line ends has been trimmed to nothing by now and counts as
    // no text.
    Put16(header, 22, text.empty() ? 0 : -1);     // RTFAvailable
    Put16(header, 24, static_cast<int16_t>(c.days));
    uint32_t white = 0xFFFFFF;
    std::memcpy(header.data() + 26, &white, 4);
    PutText(header, 30, 16, Latin1(c.key.empty() ? c.className : c.key));
    PutText(header, 46, 40, Latin1(c.topic));
    PutText(header, 86, 30, "");
    PutText(header, 116, 13, attachName);

    Item record;
    record.kind = ItemKind::Record;
    record.data = header;
    auto added = link.Packet(app, "sau:newarticle", record);
    if (!added) return Failed(added.status().message());
    // The answer has to begin with "Article added"; rfind with position 0 looks at the start only.
    // The kind is compared first, so that a default answer is told apart from the module's own
    // words.
    if (added->kind == ReplyKind::Default || added->data.rfind("Article added", 0) != 0) {
        std::string said = added->kind == ReplyKind::Default ? "the module did not serve the request" : Utf8(added->data);
        if (json) std::cout << "{\"posted\":false,\"reason\":" << Json(said) << "}\n";
        else std::cout << "Not posted: " << said << "\n";
        return kDefaultAnswer;
    }
    int number = 0;
    // "Article added" is 13 characters long. An answer of "Article added 00000012" leaves "
    // 00000012", the blanks in front are erased, and ParseNumber makes 12 of it.
    std::string numberText = Unpadded(added->data.substr(13));
    numberText.erase(0, numberText.find_first_not_of(' '));
    if (!ParseNumber(numberText, 1, 32767, number))
        return Failed("the board's answer names no article number: " + Utf8(added->data));
    // The later requests name the article by this number, written without leading zeros.
    std::string n = std::to_string(number);

    if (!text.empty()) {
        // mkstemp writes the final name into this array, so it has to be a writable array and not
        // a pointer to a literal. Upload takes a path, which is why the rich text goes through a
        // file at all.
        char pattern[] = "/tmp/tslink-rtf-XXXXXX";
        int fd = mkstemp(pattern);
        std::string rtf = RichText(text);
        // A write that stores fewer bytes than asked counts as failed, since a rich text cut short
        // would lack its closing brace.
        bool written = fd >= 0 && write(fd, rtf.data(), rtf.size()) == static_cast<ssize_t>(rtf.size());
        if (fd >= 0) close(fd);
        if (!written) {
            unlink(pattern);
            return HalfMade(number, "the rich text", "cannot write a temporary file", kTransferFailed, json);
        }
        auto up = link.Upload(app, "sauf:articlertf " + n, pattern);
        // Removed before the result is looked at, so that neither a success nor one of the
        // failures below leaves the file behind.
        unlink(pattern);
        if (!up) return HalfMade(number, "the rich text", up.status().message(), kLinkFailed, json);
        // A whole transfer is not enough: the module must also confirm with exactly this sentence.
        if (up->outcome != Outcome::WriteOk || up->reply.data != "Upload successful")
            return HalfMade(number, "the rich text", OutcomeText(up->outcome), kTransferFailed, json);
        // Line ends as carriage returns, and the client's closing mark.
        std::string plain;
        for (size_t i = 0; i < text.size(); ++i) {
            // The CR of a CR LF pair is left out and the LF becomes a CR, so "a\r\nb\nc" is sent
            // as "a\rb\rc". A CR standing alone is kept.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            plain += text[i] == '\n' ? '\r' : text[i];
        }
        Item body;
        body.kind = ItemKind::Text;
        // The blank before the mark travels as part of the text; Show strips it from the end when
        // it prints an article.
        body.data = plain + ' ' + kFailedMark;
        auto sent = link.Packet(app, "sau:newarticletext " + n, body);
        if (!sent) return HalfMade(number, "the text", sent.status().message(), kLinkFailed, json);
        if (sent->data != "Text received") return HalfMade(number, "the text", Utf8(sent->data), kDefaultAnswer, json);
    }
    if (!c.attachFile.empty()) {
        // Sent last, once the text is confirmed. Only the outcome of the transfer decides here;
        // the wording of the reply is not compared.
        auto up = link.Upload(app, "sauf:articleul " + n, c.attachFile);
        if (!up) return HalfMade(number, "the attachment", up.status().message(), kLinkFailed, json);
        if (up->outcome != Outcome::WriteOk)
            return HalfMade(number, "the attachment", OutcomeText(up->outcome), kTransferFailed, json);
    }
    if (json)
        std::cout << "{\"number\":" << number << ",\"posted\":true,\"topic\":" << Json(Latin1(c.topic))
                  << ",\"attachment\":" << (attachName.empty() ? "null" : Json(attachName)) << "}\n";
    else
        std::cout << "Article " << number << " posted: " << Utf8(Latin1(c.topic))
                  << (attachName.empty() ? "" : " (attached: " + attachName + ")") << "\n";
    // Goes to the error stream, so that the JSON on standard output stays one object per line. The
    // article is posted, and the status remains 0.
    if (lacking)
        std::cerr << "tslink: " << lacking << (lacking == 1 ? " character" : " characters") << " of the topic and text"
                  << " that code page " << g_codePage << " lacks " << (lacking == 1 ? "is" : "are") << " stored as \"?\"\n";
    return 0;
}

int List(Client& link, const std::string& app, bool json) {
    int count = 0;
    auto streamed = link.Stream(
        app, "sau:article 000000000", "article", kMaxStreamPackets,
        [&](const StreamPacketMsg& p) {
            const ReplyBody& r = p.reply;
            // Replies that are no topic record are passed over without being counted; the size
            // test also covers the reads at fixed offsets below.
            if (r.kind != ReplyKind::Record || r.data.size() != kTopicSize) return;
            int number = Get16(r.data, 0);
            std::string topic = Unpadded(r.data.substr(2, 40));
            // Both conditions are needed: a real article could bear this topic, but its number
            // would not be 0.
            if (number == 0 && topic == "Access Denied") return;  // one the caller may not see
            bool fresh = Get16(r.data, 42) & 1;
            ++count;
            // In the plain form the number is set to the right in five columns, so that 12 gets
            // three blanks in front of it.
            if (json)
                std::cout << "{\"number\":" << number << ",\"topic\":" << Json(topic) << ",\"new\":" << (fresh ? "true" : "false")
                          << "}\n";
            else
                std::cout << (number < 10000 ? std::string(5 - std::to_string(number).size(), ' ') : "") << number << "  "
                          << Utf8(topic) << (fresh ? "  (new)" : "") << "\n";
        },
        false);
    // The articles are printed while they arrive, so some lines may already stand before this
    // error; the closing count is then missing.
    if (!streamed) return Failed(streamed.status().message());
    if (!json) std::cout << count << (count == 1 ? " article\n" : " articles\n");
    return 0;
}

int Show(Client& link, const std::string& app, int number, bool json) {
    std::string n = std::to_string(number);
    auto head = link.Request(app, "sau:articlehead " + n);
    if (!head) return Failed(head.status().message());
    // Anything but a record of the header's size is taken as "no such article for this user".
    // Without the header there is nothing to describe, so the text is not asked for.
    if (head->kind != ReplyKind::Record || head->data.size() != kHeaderSize) {
        if (json) std::cout << "{\"number\":" << number << ",\"found\":false}\n";
        else std::cout << "No article " << number << " that you may read.\n";
        return kDefaultAnswer;
    }
    const std::string& h = head->data;
    double created = 0;
    // Copied byte by byte because offset 2 is not aligned for a double; the bytes are taken in the
    // order the wire has them.
    std::memcpy(&created, h.data() + 2, 8);
    bool classAccess = Get16(h, 12) & 1, permanent = Get16(h, 14) & 1;
    int lifetime = Get16(h, 24);
    // The offsets and widths Post writes, with the blanks that fill each field removed.
    std::string restriction = Unpadded(h.substr(30, 16)), topic = Unpadded(h.substr(46, 40)),
                from = Unpadded(h.substr(86, 30)), attach = Unpadded(h.substr(116, 13));
    auto body = link.Request(app, "sau:articletext " + n);
    if (!body) return Failed(body.status().message());
    // Another kind of reply gives an empty text and the article is still shown; only a failed link
    // ends the command.
    std::string text = body->kind == ReplyKind::Text || body->kind == ReplyKind::Status ? body->data : "";
    if (!text.empty() && text[0] == kFailedMark) text.clear();
    // The blank the client's closing mark leaves behind, and the line end after it.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // JSON carries the text with the line ends the board sent. The plain form below turns them
    // into line feeds for a terminal.
    if (json) {
        std::cout << "{\"number\":" << number << ",\"topic\":" << Json(topic) << ",\"from\":" << Json(from)
                  << ",\"created\":" << (IsoDate(created).empty() ? "null" : "\"" + IsoDate(created) + "\"")
                  << ",\"permanent\":" << (permanent ? "true" : "false") << ",\"days\":" << lifetime
                  << ",\"" << (classAccess ? "class" : "key") << "\":" << Json(restriction)
                  << ",\"attachment\":" << (attach.empty() ? "null" : Json(attach)) << ",\"text\":" << Json(text) << "}\n";
        return 0;
    }
    std::string shownText;
    // Drops the CR of a CR LF pair and makes an LF of a CR standing alone, so "a\rb\r\nc" becomes
    // three lines.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shownText += text[i] == '\r' ? '\n' : text[i];
    std::cout << "Article " << number << ": " << Utf8(topic) << "\n"
              << "From: " << Utf8(from) << "\n"
              << "Created: " << IsoDate(created) << "\n"
              << "Lifetime: " << (permanent ? std::string("permanent") : std::to_string(lifetime) + " days") << "\n"
              << (classAccess ? "Class: " : "Key: ") << Utf8(restriction) << "\n"
              << "Attachment: " << (attach.empty() ? "(none)" : attach) << "\n\n"
              << Utf8(shownText) << (shownText.empty() || shownText.back() == '\n' ? "" : "\n");
    return 0;
}

int Delete(Client& link, const std::string& app, int number, bool json) {
    auto r = link.Request(app, "sau:delarticle " + std::to_string(number));
    if (!r) return Failed(r.status().message());
    // Only this exact sentence counts as success. Any other wording is passed on to the user as
    // the reason, with status 3.
    bool deleted = r->kind != ReplyKind::Default && r->data == "Article deleted!";
    std::string said = r->kind == ReplyKind::Default ? "the module did not serve the request" : Utf8(r->data);
    if (json) std::cout << "{\"number\":" << number << ",\"deleted\":" << (deleted ? "true" : "false") << ",\"reply\":" << Json(r->data) << "}\n";
    else std::cout << (deleted ? "Article " + std::to_string(number) + " deleted." : "Not deleted: " + said) << "\n";
    return deleted ? 0 : kDefaultAnswer;
}

// For the trail of changes only. Seen has door numbers of its own, in which 3 means e-mail.
const char* DoorText(int door) {
    switch (door) {
    case 1: return "terminal";
    case 2: return "client";
    case 3: return "clean-up";
    default: return "?";
    }
}

// The board ends a stream it refuses as it ends an empty one, so a caller
// without the right would read "seen by 0 callers" as the truth: ask first.
int Refused(Client& link, const std::string& app, const std::string& ask, const std::string& granted, const std::string& who) {
    auto r = link.Request(app, ask);
    if (!r) return Failed(r.status().message());
    // 0 means that the caller may go on. The board's answer has to equal `granted` to the letter;
    // everything else prints `who`, the sentence that says which right is needed.
    if (r->kind != ReplyKind::Default && r->data == granted) return 0;
    std::cerr << "tslink: " << who << "\n";
    return kDefaultAnswer;
}

// The readers of article N, as the board streams them to an editor.
int Seen(Client& link, const std::string& app, int number, bool json) {
    // Three questions in this order: may the user see readers, does the article exist, who has
    // read it. The first two give the errors that an empty stream could not.
    if (int refused = Refused(link, app, "sau:iseditor", "Yes", "only an editor (who holds the board's editor key) sees who has seen an article"))
        return refused;
    // Nor does the board tell an article without readers from no article.
    auto head = link.Request(app, "sau:articlehead " + std::to_string(number));
    if (!head) return Failed(head.status().message());
    if (head->kind != ReplyKind::Record || head->data.size() != kHeaderSize) {
        if (json) std::cout << "{\"number\":" << number << ",\"found\":false}\n";
        else std::cout << "No article " << number << ".\n";
        return kDefaultAnswer;
    }
    namespace rec = cslink::records;
    using rec::kArticleReader;
    int count = 0;
    // The plain form starts with the number of readers, known only at the end of the stream, so
    // its lines are collected here. JSON lines are printed as they arrive.
    std::string text;
    auto streamed = link.Stream(
        app, "sau:seenby " + std::to_string(number), "seenby", kMaxStreamPackets,
        [&](const StreamPacketMsg& p) {
            const ReplyBody& r = p.reply;
            // Checked before the reads below, which take their offsets from the record's
            // description and rely on its full size.
            if (r.kind != ReplyKind::Record || r.data.size() != rec::SizeOf(kArticleReader)) return;
            std::string user = Unpadded(r.data.substr(rec::OffsetOf(kArticleReader, "UserId"), rec::WidthOf(kArticleReader, "UserId")));
            double when = 0;
            std::memcpy(&when, r.data.data() + rec::OffsetOf(kArticleReader, "Seen"), 8);
            int how = Get16(r.data, rec::OffsetOf(kArticleReader, "How"));
            // Not DoorText: there 3 is the clean-up, here it is e-mail.
            const char* door = how == 1 ? "terminal" : how == 2 ? "client" : how == 3 ? "e-mail" : "?";
            ++count;
            // In the plain form a name is filled up to 30 columns, and one of 30 or more is
            // followed by a single blank. The width is counted on the board's bytes, before Utf8
            // can make a character longer than one byte.
            if (json)
                std::cout << "{\"number\":" << number << ",\"user\":" << Json(user) << ",\"seen\":\"" << IsoDate(when)
                          << "\",\"door\":\"" << door << "\"}\n";
            else
                text += "  " + Utf8(user) + std::string(user.size() < 30 ? 30 - user.size() : 1, ' ') + IsoDate(when) + "  " + door + "\n";
        },
        false);
    // After a failure the collected plain lines are not printed, while JSON lines already are.
    if (!streamed) return Failed(streamed.status().message());
    if (!json) std::cout << "Article " << number << ": seen by " << count << (count == 1 ? " caller\n" : " callers\n") << text;
    return 0;
}

// The trail of changes (of article N, or of every article), for a holder
// of SYSOP.
int Audit(Client& link, const std::string& app, int number, bool json) {
    if (int refused = Refused(link, app, "sau:hassysop", "Sysop", "only a holder of the key SYSOP reads the trail of changes"))
        return refused;
    namespace rec = cslink::records;
    using rec::kAuditEntry;
    // Indexed by the action number from the record, so the order is fixed. A new action needs an
    // entry here and a higher bound where `what` is chosen.
    static const char* const kActions[] = {"?", "created", "modified", "renumbered", "attached", "detached", "deleted"};
    int count = 0;
    auto streamed = link.Stream(
        app, "sau:audit " + std::to_string(number), "audit", kMaxStreamPackets,
        [&](const StreamPacketMsg& p) {
            const ReplyBody& r = p.reply;
            if (r.kind != ReplyKind::Record || r.data.size() != rec::SizeOf(kAuditEntry)) return;
            const std::string& d = r.data;
            int32_t sequence = 0;
            std::memcpy(&sequence, d.data() + rec::OffsetOf(kAuditEntry, "Sequence"), 4);
            double when = 0;
            std::memcpy(&when, d.data() + rec::OffsetOf(kAuditEntry, "When"), 8);
            int action = Get16(d, rec::OffsetOf(kAuditEntry, "Action"));
            int door = Get16(d, rec::OffsetOf(kAuditEntry, "Door"));
            int article = Get16(d, rec::OffsetOf(kAuditEntry, "Number"));
            int other = Get16(d, rec::OffsetOf(kAuditEntry, "OtherNumber"));
            std::string actor = Unpadded(d.substr(rec::OffsetOf(kAuditEntry, "Actor"), rec::WidthOf(kAuditEntry, "Actor")));
            std::string detail = Unpadded(d.substr(rec::OffsetOf(kAuditEntry, "Detail"), rec::WidthOf(kAuditEntry, "Detail")));
            // A number outside the table prints as "?" instead of reading past its end.
            const char* what = action >= 0 && action < 7 ? kActions[action] : "?";
            // Counted for both forms, though only the plain one prints the total. Action 3, a
            // renumbering, is the one that also shows the second number.
            ++count;
            if (json)
                std::cout << "{\"sequence\":" << sequence << ",\"when\":\"" << IsoDate(when) << "\",\"action\":\"" << what
                          << "\",\"door\":\"" << DoorText(door) << "\",\"number\":" << article
                          << (action == 3 ? ",\"new_number\":" + std::to_string(other) : std::string()) << ",\"actor\":" << Json(actor)
                          << ",\"detail\":" << Json(detail) << "}\n";
            else
                std::cout << sequence << "  " << IsoDate(when) << "  #" << article << " " << what
                          << (action == 3 ? " -> #" + std::to_string(other) : std::string()) << "  by " << Utf8(actor) << " ("
                          << DoorText(door) << ")\n      " << Utf8(detail) << "\n";
        },
        false);
    if (!streamed) return Failed(streamed.status().message());
    if (!json) std::cout << count << (count == 1 ? " change\n" : " changes\n");
    return 0;
}

}  // namespace

bool IsNewsCommand(const std::string& word) {
    // A word added here needs a branch in RunNewsCommand too: what no branch there catches is
    // carried out as a delete.
    return word == "post" || word == "list" || word == "show" || word == "delete" || word == "seen" || word == "audit";
}

std::string ParseNewsCommand(const std::vector<std::string>& args, NewsCommand& out) {
    // Starts from the defaults, so nothing of an earlier parse remains; main sets the code page
    // and raw setting afterwards. An empty result means that the arguments are good, any other is
    // the message for the user.
    out = NewsCommand{};
    out.command = args.at(0);
    std::vector<std::string> words;
    // Needed because out.days alone does not tell whether --days was given.
    bool daysGiven = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following word whatever it looks like, so "--topic --text" makes "--text" the
        // topic.
        auto value = [&](std::string& field) {
            if (i + 1 >= args.size()) return false;
            field = args[++i];
            return true;
        };
        std::string v;
        // main stops looking for options at the command word, so --json behind it is recognised
        // here. RunNewsCommand accepts it from either place.
        if (a == "--json") out.json = true;
        else if (out.command != "post") words.push_back(a);
        else if (a == "--topic") {
            if (!value(out.topic)) return "--topic needs a value";
        } else if (a == "--text") {
            if (!value(out.textFile)) return "--text needs a file";
        } else if (a == "--attach") {
            if (!value(out.attachFile)) return "--attach needs a file";
        } else if (a == "--key") {
            if (!value(out.key)) return "--key needs a value";
        } else if (a == "--class") {
            if (!value(out.className)) return "--class needs a value";
        } else if (a == "--permanent") out.permanent = true;
        else if (a == "--days") {
            if (!value(v) || !ParseNumber(v, 1, 365, out.days)) return "--days takes a number of days from 1 to 365";
            daysGiven = true;
        } else return "post: unknown option " + a;
    }
    if (out.command == "post") {
        // These checks run before main connects, so wrong arguments or a missing file cost no
        // login and leave nothing on the board.
        if (out.topic.empty()) return "post needs --topic";
        // The field has room for 40, but the board keeps 39 of them.
        if (Latin1(out.topic).size() > 39) return "the topic has more than 39 characters";
        if (out.textFile.empty()) return "post needs --text FILE";
        if (daysGiven && out.permanent) return "--days and --permanent exclude each other";
        if (!out.key.empty() && !out.className.empty()) return "--key and --class exclude each other";
        // Key and class share one field, and at most one of them is filled at this point, so a
        // single test covers both. The length is that of the converted text, in which é is one
        // byte and not two.
        if (Latin1(out.key.empty() ? out.className : out.key).size() > 15) return "a key or class has at most 15 characters";
        std::error_code ec;
        if (!fs::is_regular_file(out.textFile, ec)) return out.textFile + " is not a file that can be sent";
        if (!out.attachFile.empty()) {
            if (!fs::is_regular_file(out.attachFile, ec)) return out.attachFile + " is not a file that can be sent";
            std::string name = fs::path(out.attachFile).filename().string();
            // The board hands it out under this name: one a DOS directory holds.
            if (!dos::IsShortFileName(name))
                return "the attachment's name " + name + " cannot be used on the board: at most 8 characters, a full stop "
                       "and at most 3 more, no blanks (such as REPORT.TXT)";
        }
        return "";
    }
    if (out.command == "list") return words.empty() ? "" : "list takes no arguments";
    if (out.command == "audit" && words.empty()) return "";  // every article's
    // Unlike the commands below, audit also takes the number 0.
    if (out.command == "audit" && words.size() == 1 && ParseNumber(words[0], 0, 32767, out.number)) return "";
    // show, delete and seen need exactly one number. 32767 is the largest that fits the signed
    // 16-bit numbers of the records.
    if (words.size() != 1 || !ParseNumber(words[0], 1, 32767, out.number))
        return out.command + " needs the article's number (1 to 32767)";
    return "";
}

int RunNewsCommand(Client& link, const std::string& application, const NewsCommand& c, bool json) {
    // Must come before any command runs, because the conversions read these variables and not `c`.
    g_codePage = c.codePage;
    g_raw = c.raw;
    json = json || c.json;
    if (c.command == "post") return Post(link, application, c, json);
    if (c.command == "list") return List(link, application, json);
    if (c.command == "show") return Show(link, application, c.number, json);
    if (c.command == "seen") return Seen(link, application, c.number, json);
    if (c.command == "audit") return Audit(link, application, c.number, json);
    // Whatever no branch above has caught is deleted, so `c` must come from ParseNewsCommand with
    // a word that IsNewsCommand accepts.
    return Delete(link, application, c.number, json);
}

const char* NewsHelp() {
    // Help prints this text inside its own command list, so the descriptions start in the same
    // column as there and the last line ends with a line feed.
    return "  post --topic T --text FILE [--attach FILE] [--days N | --permanent] [--key K | --class C]\n"
           "                            a new article, as the client saves one (its header, the rich\n"
           "                            text and the text of FILE, the attachment); prints its number\n"
           "      tslink --user Sysop post --topic \"This week\" --text notice.txt --days 7\n"
           "  list                      the articles you may read: number, topic, (new)\n"
           "      tslink --user Sysop list\n"
           "  show N                    article N: its topic, author, date, lifetime, restriction,\n"
           "                            the name of its attachment and its text\n"
           "      tslink --user Sysop show 12\n"
           "  delete N                  deletes article N\n"
           "      tslink --user Sysop delete 12\n"
           "  seen N                    who has seen article N, when first and where (editors)\n"
           "      tslink --user Sysop --json seen 12\n"
           "  audit [N]                 the trail of every change, of article N or of all (SYSOP)\n"
           "      tslink --user Sysop --json audit\n";
}

}  // namespace tslink
