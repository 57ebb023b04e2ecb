// The pages and the feed tsweb serves, made from what the board sent.  Every
// text of the board is in its code page and is escaped here; the pages are
// UTF-8, work without scripts and use only the style sheet kStyleSheet.
#pragma once

#include "board_view.hpp"

#include <ctime>
#include <string>
#include <string_view>

namespace tsweb {

extern const char kStyleSheet[];

// The code page the board keeps its texts in (TextCodePage=); 1252 until
// told otherwise, and a page that is not carried leaves it as it was.
void SetTextCodePage(int codePage);

// A text of the board to UTF-8 with &<>"' escaped; control characters other
// than tab, line feed and carriage return are left out (XML cannot carry them).
std::string Escape(std::string_view stored);

// An article's plain text: its CR LF lines as lines.
std::string PlainTextHtml(std::string_view text);

std::string ListPage(const Listing& listing, int newAbove);
// body: the article's text as HTML, already made safe.
std::string ArticlePage(const Article& article, const std::string& bodyHtml);
std::string MessagePage(const std::string& title, const std::string& text);

struct FeedEntry {
    const Article* article;
    std::string summary;  // plain 8-bit text; may be empty
    std::time_t updated;
};
// authority: the tag URIs' authority (a host name); fallbackUpdated: the
// feed's time when it has no entries.
std::string AtomFeed(const std::vector<FeedEntry>& entries, const std::string& authority, std::time_t fallbackUpdated);
std::string EntryId(const Article& article, const std::string& authority);

std::string HttpDate(std::time_t t);
// 0 for a text that is no HTTP date.
std::time_t ParseHttpDate(const std::string& text);
std::string Rfc3339(std::time_t t);

}  // namespace tsweb
