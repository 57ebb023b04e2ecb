/*
 * Builds the HTML pages, the Atom feed and the date texts as strings, piece by piece, with no
 * input or output of its own. Texts stored by the board pass through Escape, which converts them
 * from the code page in g_textCodePage and escapes markup, so that page has to be set before
 * anything is built. The page functions begin with Head and write their own closing tags. A title
 * given to Head and a body given to ArticlePage go in as they stand, so the caller escapes them
 * first.
 */
#include "pages.hpp"

#include <dos/code_page_text.hpp>

#include <algorithm>
#include <cstdio>

namespace tsweb {

// The class names are tied to the markup: new, mark, meta and text are written by the functions
// below, rich, c, r and j by rtf_html.cpp. The pre-wrap on .text is what makes the plain line
// feeds from PlainTextHtml show as line breaks.
const char kStyleSheet[] =
    "body{font-family:sans-serif;line-height:1.45;max-width:48rem;margin:0 auto;padding:0.75rem;color:#111;"
    "background:#fff}\n"
    "h1{font-size:1.4rem;margin:0.4rem 0}\n"
    "a{color:#0645ad}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{text-align:left;padding:0.3rem 0.4rem;border-bottom:1px solid #ddd;vertical-align:top}\n"
    "td.n,th.n{text-align:right;white-space:nowrap}\n"
    "td.d{white-space:nowrap}\n"
    ".new{font-weight:bold}\n"
    ".mark{color:#b00;font-size:0.8rem;text-transform:uppercase}\n"
    ".meta{color:#555;font-size:0.9rem}\n"
    ".text{white-space:pre-wrap;overflow-wrap:anywhere}\n"
    ".rich p{margin:0 0 0.6rem}\n"
    ".rich .c{text-align:center}\n.rich .r{text-align:right}\n.rich .j{text-align:justify}\n"
    ".rich table td{border:1px solid #ccc}\n";

namespace {
// Shared by the whole process and read without a lock, so it is to be set before other threads
// make pages.
int g_textCodePage = 1252;
}  // namespace

void SetTextCodePage(int codePage) {
    if (dos::TextCodePageCarried(codePage)) g_textCodePage = codePage;
}

std::string Escape(std::string_view stored) {
    std::string utf8 = dos::CodePageToUtf8(stored, g_textCodePage);
    std::string out;
    out.reserve(utf8.size());
    // The loop sees UTF-8 bytes, not characters. Those of a multi-byte character are 0x80 or
    // higher, so they match no case and pass unchanged. The type must stay unsigned: as negative
    // values they would count as below 0x20 and be dropped.
    for (unsigned char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
            else if (c < 0x20 || c == 0x7f) continue;
            else out += static_cast<char>(c);
        }
    }
    return out;
}

std::string PlainTextHtml(std::string_view text) {
    // The board sends every CR of the stored text as CR LF: undone first, so
    // that a text stored with CR LF (from the client) keeps single breaks,
    // as one stored with CR alone (from the terminal) does.
    std::string stored;
    stored.reserve(text.size());
    // For example "one\r\n\ntwo" becomes "one\r\ntwo" here and "one\ntwo" in the next loop, while
    // "one\r\n\r\ntwo" becomes "one\r\rtwo" and then keeps its empty line as "one\n\ntwo". Doing
    // both in one pass would give the first text an empty line too many.
    for (size_t i = 0; i < text.size(); ++i) {
        stored += text[i];
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    std::string lines;
    lines.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\r') {
            lines += '\n';
            if (i + 1 < stored.size() && stored[i + 1] == '\n') ++i;
        } else {
            lines += stored[i];
        }
    }
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == ' ')) lines.pop_back();
    // Line ends and spaces at the end are already cut off, so a text made of nothing else gives an
    // empty div.
    return "<div class=\"text\">" + Escape(lines) + "</div>\n";
}

namespace {

// The title is not escaped here. Escaping it again would show a topic "a & b" as "a &amp; b",
// since callers pass it already escaped.
std::string Head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           title +
           "</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n"
           "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"News feed\" href=\"/feed.atom\">\n"
           "</head>\n<body>\n";
}

std::string LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

// The attribute holds UTC for programs and the visible text the server's local time, so the two
// may differ by the zone's offset.
std::string Time(std::time_t t) { return "<time datetime=\"" + Rfc3339(t) + "\">" + LocalTime(t) + "</time>"; }

std::string Author(const Article& a) { return a.from.empty() ? std::string("(unknown)") : Escape(a.from); }

}  // namespace

// Relies on the listing's ascending order to show the highest number first. An article counts as
// new only when its number is greater than newAbove: with 10, number 11 is marked and 10 is not.
std::string ListPage(const Listing& listing, int newAbove) {
    std::string page = Head("News") + "<header>\n<h1>News</h1>\n<p class=\"meta\"><a href=\"/feed.atom\">Atom feed</a></p>\n"
                                      "</header>\n<main>\n";
    if (listing.articles.empty()) return page + "<p>There are no articles.</p>\n</main>\n</body>\n</html>\n";
    page += "<table>\n<thead><tr><th class=\"n\">No.</th><th>Topic</th><th>Author</th><th class=\"d\">Date</th></tr></thead>\n"
            "<tbody>\n";
    // Newest first, as news is read.
    for (auto it = listing.articles.rbegin(); it != listing.articles.rend(); ++it) {
        const Article& a = *it;
        bool fresh = a.number > newAbove;
        std::string n = std::to_string(a.number);
        page += std::string(fresh ? "<tr class=\"new\">" : "<tr>") + "<td class=\"n\">" + n + "</td><td><a href=\"/article/" + n +
                "\">" + (a.topic.empty() ? std::string("(no topic)") : Escape(a.topic)) + "</a>" +
                (fresh ? " <span class=\"mark\">new</span>" : "") + "</td><td>" + Author(a) + "</td><td class=\"d\">" +
                Time(a.created) + "</td></tr>\n";
    }
    return page + "</tbody>\n</table>\n</main>\n</body>\n</html>\n";
}

// The topic is escaped once and used for both the title and the heading; bodyHtml is inserted
// untouched.
std::string ArticlePage(const Article& a, const std::string& bodyHtml) {
    std::string n = std::to_string(a.number);
    std::string topic = a.topic.empty() ? std::string("(no topic)") : Escape(a.topic);
    std::string page = Head(topic + " - News") + "<header>\n<p class=\"meta\"><a href=\"/\">All articles</a></p>\n<h1>" + topic +
                       "</h1>\n<p class=\"meta\">No. " + n + " by " + Author(a) + ", " + Time(a.created) + "</p>\n";
    // The link is made from the number alone; the stored file name serves only as its visible
    // text.
    if (!a.attachName.empty())
        page += "<p>Attachment: <a href=\"/article/" + n + "/attachment\" download>" + Escape(a.attachName) + "</a></p>\n";
    return page + "</header>\n<main>\n" + bodyHtml + "</main>\n</body>\n</html>\n";
}

// Both strings are read in the board's code page, like a stored text. A UTF-8 string with accents
// would be converted a second time and come out garbled; plain ASCII is unaffected.
std::string MessagePage(const std::string& title, const std::string& text) {
    return Head(Escape(title)) + "<h1>" + Escape(title) + "</h1>\n<p>" + Escape(text) +
           "</p>\n<p><a href=\"/\">All articles</a></p>\n</body>\n</html>\n";
}

std::string EntryId(const Article& a, const std::string& authority) {
    // The creation time is part of it: a number given again after a
    // deletion is another article.
    std::tm tm{};
    // UTC keeps the id the same when the server's time zone changes. Feed readers tell entries
    // apart by this id, so another format would make old articles appear as new ones. Article 7
    // created at 1798000000 gives "tag:HOST,2026-12-23:article-7-042640", with HOST for the
    // authority.
    gmtime_r(&a.created, &tm);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::strftime(time, sizeof time, "%H%M%S", &tm);
    return "tag:" + authority + "," + date + ":article-" + std::to_string(a.number) + "-" + time;
}

std::string AtomFeed(const std::vector<FeedEntry>& entries, const std::string& authority, std::time_t fallbackUpdated) {
    std::time_t updated = 0;
    for (const FeedEntry& e : entries) updated = std::max(updated, e.updated);
    // Still 0 when there are no entries, or when none has a time above 0.
    if (updated == 0) updated = fallbackUpdated;
    std::string feed = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
                       "<id>tag:" + authority + ",2000:news</id>\n<title>News</title>\n<updated>" + Rfc3339(updated) +
                       "</updated>\n<link rel=\"self\" type=\"application/atom+xml\" href=\"/feed.atom\"/>\n"
                       "<link rel=\"alternate\" type=\"text/html\" href=\"/\"/>\n<generator>tsweb</generator>\n";
    for (const FeedEntry& e : entries) {
        // The entry holds only a pointer, so the article, and the listing that owns it, must
        // outlive this call. Entries are written in the order given.
        const Article& a = *e.article;
        feed += "<entry>\n<id>" + EntryId(a, authority) + "</id>\n<title>" +
                (a.topic.empty() ? std::string("(no topic)") : Escape(a.topic)) + "</title>\n<updated>" + Rfc3339(e.updated) +
                "</updated>\n<published>" + Rfc3339(a.created) + "</published>\n<author><name>" + Author(a) +
                "</name></author>\n<link rel=\"alternate\" type=\"text/html\" href=\"/article/" + std::to_string(a.number) +
                "\"/>\n";
        if (!e.summary.empty()) feed += "<summary>" + Escape(e.summary) + "</summary>\n";
        feed += "</entry>\n";
    }
    return feed + "</feed>\n";
}

namespace {
// Spelled out: HTTP dates are English whatever the process's locale.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, which counts from 0, and searched by ParseHttpDate, so order and spelling
// serve both directions.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::string HttpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::time_t ParseHttpDate(const std::string& text) {
    char day[4] = {}, month[4] = {};
    int d = 0, y = 0, h = 0, m = 0, s = 0, used = 0;
    // Seven fields can be read even when the closing GMT is missing, but %n is then not reached
    // and used stays 0, which differs from the text's length. The same comparison turns down
    // anything after GMT. An empty text yields EOF instead of 7.
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d GMT%n", day, &d, month, &y, &h, &m, &s, &used) != 7 ||
        static_cast<size_t>(used) != text.size())
        return 0;
    std::tm tm{};
    // Stays -1 when no month name matches. The comparison is case-sensitive, and the weekday is
    // read but not compared with the date.
    tm.tm_mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::string_view(month) == kMonths[i]) tm.tm_mon = i;
    // A second of 60 is let through for leap seconds; timegm carries it into the next minute.
    if (tm.tm_mon < 0 || d < 1 || d > 31 || y < 1970 || h > 23 || m > 59 || s > 60) return 0;
    tm.tm_mday = d;
    tm.tm_year = y - 1900;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // timegm reads the fields as UTC; mktime would shift the result by the local offset.
    return timegm(&tm);
}

std::string Rfc3339(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace tsweb
