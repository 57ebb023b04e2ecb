/*
 * Keeps a board's articles ready for readers over one shared link, which is opened on demand and
 * given up when a request fails. Articles() walks the board and reads a header for each visible
 * entry to build a Listing; Fetch() and Attachment() then take an Article from it and get its text
 * or file. The public calls on the board hold mutex_ throughout, so requests on the link never
 * overlap and a slow download makes other callers wait. The versions_ map outlives listings and
 * links: header and body hashes kept there decide when an article counts as updated.
 */
#include "board_view.hpp"

#include <cslink/client.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tsweb {
namespace {

constexpr const char* kApplication = "TALVO";
// The last header field starts at 116 and is 13 wide, so it ends exactly here. Refresh() checks
// this size once, and the fixed offsets rely on it.
constexpr size_t kHeaderBytes = 129;

// Low byte first: the bytes 2C 01 give 300. The caller makes sure that at + 1 lies within r.
int16_t Int16(std::string_view r, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(r[at]) | static_cast<uint8_t>(r[at + 1]) << 8);
}

double Double(std::string_view r, size_t at) {
    uint64_t bits = 0;
    // Runs from the highest byte down, so the byte at the lowest address ends as the least
    // significant, whatever the host's byte order.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<uint8_t>(r[at + static_cast<size_t>(i)]);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Texts travel blank-padded to their field's width.
std::string Text(std::string_view r, size_t at, size_t width) {
    std::string s(r.substr(at, width));
    // Cut at the zero byte before the blanks are stripped; otherwise bytes left behind the
    // terminator would shield the padding and stay in the text.
    if (size_t zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A date value of the board (days since 30 December 1899, the time of day as
// the fraction, local time) as a time; 0 outside the years 1980 to 9999.
std::time_t FromSerial(double serial) {
    // The finite test comes first because NaN would pass both comparisons and then reach the
    // integer conversions.
    if (!std::isfinite(serial) || serial < 29221.0 || serial >= 2958466.0) return 0;
    double whole = std::floor(serial);
    long seconds = std::lround((serial - whole) * 86400.0);
    using namespace std::chrono;
    year_month_day date{sys_days{year{1899} / December / 30} + days{static_cast<long>(whole)}};
    std::tm t{};
    t.tm_year = static_cast<int>(date.year()) - 1900;
    t.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    t.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    // The whole time of day goes into tm_sec and mktime carries it over: 29221.5 is 1 January 1980
    // with 43200 seconds, thus 12:00. Rounding up to 86400 simply gives the next midnight.
    t.tm_sec = static_cast<int>(seconds);
    // Lets mktime find out whether summer time applied on that date.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Year since 1980 from bit 9, month in bits 5 to 8, day in bits 0 to 4: 15 March 2024 is 44 * 512
// + 3 * 32 + 15 = 22639.
uint16_t PackedDate(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    return static_cast<uint16_t>((t.tm_year + 1900 - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

}  // namespace

// Passing one call's result as h continues the hash over further bytes, as FetchLocked() does for
// RTF and text.
uint64_t Fnv(std::string_view bytes, uint64_t h) {
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The age is a difference of packed dates, not a count of days: within a month they agree, but 31
// January to 1 February is 65 - 63 = 2. A lifetime of 0 has expired on the day of creation.
bool ExpiredOn(std::time_t created, int16_t lifetime, bool permanent, std::time_t today) {
    if (permanent) return false;
    uint16_t t = PackedDate(today), d = PackedDate(created);
    // Closes the gap that packing leaves between years: 30 December to 2 January is 546 - (414 +
    // 130) = 2. It is added once, however many years lie between.
    if (t / 512 > d / 512) d = static_cast<uint16_t>(d + 130);
    // A creation date after today counts as age 0; the unsigned difference would otherwise wrap to
    // a huge age.
    uint16_t age = d > t ? 0 : static_cast<uint16_t>(t - d);
    return age >= static_cast<uint16_t>(lifetime);
}

// The pointer leads into articles, so it is good only while the caller keeps this Listing alive
// and unchanged.
const Article* Listing::Find(int number) const {
    for (const Article& a : articles)
        if (a.number == number) return &a;
    return nullptr;
}

BoardView::BoardView(BoardOptions options) : options_(std::move(options)) {}

BoardView::~BoardView() {
    std::lock_guard lock(mutex_);
    if (link_) link_->Bye();
}

// Called after a failed request, with mutex_ held. lastStatus_ is left alone, so after a link that
// had worked EnsureLink() may connect again at once; versions_ and bodies_ survive too.
void BoardView::Drop() {
    link_.reset();
    listing_.reset();
    lastFailure_ = options_.now();
}

base::Status BoardView::EnsureLink() {
    if (link_) return base::Status::Ok();
    // A board that is down is asked again at most once a second, however
    // many pages are wanted meanwhile.
    if (!lastStatus_.ok() && options_.now() - lastFailure_ < 1) return lastStatus_;
    auto connected = cslink::Client::Connect(options_.address, options_.port, options_.timeoutSeconds);
    if (!connected) {
        lastFailure_ = options_.now();
        return lastStatus_ = base::Status::IOError("the board at " + options_.address + " port " +
                                                   std::to_string(options_.port) + " cannot be reached: " +
                                                   connected.status().message());
    }
    // Login gets a copy, so that options_.password is intact for a later reconnect whatever
    // happens to this string.
    std::string password = options_.password;
    if (base::Status in = (*connected)->Login(options_.user, password); !in.ok()) {
        lastFailure_ = options_.now();
        return lastStatus_ = base::Status::Refused("the board refused the login of " + options_.user + ": " + in.message());
    }
    // Stored only after the login succeeded: a non-null link_ means logged in, which the early
    // return above relies on.
    link_ = std::move(*connected);
    lastStatus_ = base::Status::Ok();
    return lastStatus_;
}

// A different creation time means the number now belongs to another article, so its history starts
// afresh with updated equal to created. With the same creation time, only a changed header hash
// moves updated forward, never before created.
std::time_t BoardView::Seen(int number, std::time_t created, uint64_t hash) {
    Version& v = versions_[number];
    if (v.created != created) v = Version{created, hash, 0, created};
    else if (v.header != hash) v.header = hash, v.updated = std::max(created, options_.now());
    return v.updated;
}

base::Result<std::shared_ptr<const Listing>> BoardView::Articles() {
    std::lock_guard lock(mutex_);
    if (listing_ && options_.now() - listing_->fetched < options_.refreshSeconds) return listing_;
    return Retried([&] { return Refresh(); });
}

// Pre: mutex_ is held.
base::Result<std::shared_ptr<const Listing>> BoardView::Refresh() {
    if (base::Status s = EnsureLink(); !s.ok()) return s;
    // The board's own walk decides what the account may see: entries it may
    // not see come as number 0, e-mail articles are left out of it.
    std::vector<int> numbers;
    std::string next = "sau:article 0";
    for (;;) {
        std::string last;
        auto walked = link_->Stream(
            kApplication, next, "tsweb", cslink::kMaxStreamPackets,
            [&](const cslink::StreamPacketMsg& p) {
                const cslink::ReplyBody& r = p.reply;
                if (r.kind != cslink::ReplyKind::Record || r.data.size() != 44) return;
                // Entries with number 0 are left out but still set last, so the walk can continue
                // past a packet limit that falls on one.
                if (int16_t n = Int16(r.data, 0); n > 0) numbers.push_back(n);
                last = r.name;
            },
            false);
        if (!walked) {
            base::Status s = walked.status();
            Drop();
            return s;
        }
        // Only a walk stopped by the packet limit goes on, from the last name received. A round
        // without any record ends it too, since asking from the same place could repeat forever.
        if (walked->end.reason != cslink::StreamEndReason::Limit || last.empty()) break;
        next = last;
    }
    auto listing = std::make_shared<Listing>();
    listing->fetched = options_.now();
    for (int n : numbers) {
        auto head = link_->Request(kApplication, "sau:articlehead " + std::to_string(n));
        if (!head) {
            base::Status s = head.status();
            Drop();
            return s;
        }
        const std::string& r = head->data;
        // Gone since the walk, or no longer visible: a text answer.
        if (head->kind != cslink::ReplyKind::Record || r.size() != kHeaderBytes) continue;
        Article a;
        a.number = Int16(r, 0);
        a.created = FromSerial(Double(r, 2));
        a.permanent = Int16(r, 14) & 1;
        a.email = Int16(r, 16) & 1;
        a.rtf = Int16(r, 22) & 1;
        a.lifetime = Int16(r, 24);
        a.topic = Text(r, 46, 40);
        a.from = Text(r, 86, 30);
        a.attachName = Text(r, 116, 13);
        // Covers the whole raw header, including bytes not decoded here, so a change in any of
        // them makes Seen() and the body cache notice.
        a.hash = Fnv(r);
        // The clean-up removes expired articles at its hour; until then the
        // board still has them, but they are no news.
        if (a.email || ExpiredOn(a.created, a.lifetime, a.permanent, listing->fetched)) continue;
        a.updated = Seen(a.number, a.created, a.hash);
        listing->articles.push_back(std::move(a));
    }
    // Replaced only once complete; a failure above returns earlier. Readers holding the former
    // Listing keep it through their shared_ptr.
    listing_ = listing;
    return std::shared_ptr<const Listing>(listing);
}

// Pre: mutex_ is held.  none: the board had nothing to send.
base::Result<std::string> BoardView::DownloadBytes(const std::string& request, bool& none) {
    // The counter is shared with attachments and only grows, so no two downloads of this object
    // use the same name.
    std::filesystem::path local = options_.scratch / ("rtf-" + std::to_string(++downloads_));
    auto t = link_->Download(kApplication, request, local.string());
    if (!t) {
        base::Status s = t.status();
        Drop();
        return s;
    }
    std::error_code ec;
    none = t->outcome != cslink::Outcome::WriteOk;
    std::string bytes;
    if (!none) {
        std::ifstream in(local, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    std::filesystem::remove(local, ec);
    return bytes;
}

base::Result<Body> BoardView::Fetch(const Article& article) {
    std::lock_guard lock(mutex_);
    // Many readers of one article within the refresh time cost the board
    // one request.
    auto cached = bodies_.find(article.number);
    // Creation time and header hash must both match, so a reused number or an edited header is
    // fetched anew even within the refresh time.
    if (cached != bodies_.end() && cached->second.created == article.created && cached->second.header == article.hash &&
        options_.now() - cached->second.fetched < options_.refreshSeconds)
        return cached->second.body;
    auto body = Retried([&] { return FetchLocked(article); });
    if (body) bodies_[article.number] = CachedBody{article.created, article.hash, options_.now(), *body};
    else bodies_.erase(article.number);
    return body;
}

// Pre: mutex_ is held.
base::Result<Body> BoardView::FetchLocked(const Article& article) {
    if (base::Status s = EnsureLink(); !s.ok()) return s;
    const std::string n = std::to_string(article.number);
    auto text = link_->Request(kApplication, "sau:articletext " + n);
    if (!text) {
        base::Status s = text.status();
        Drop();
        return s;
    }
    if (text->kind != cslink::ReplyKind::Text || text->data.starts_with("Er:"))
        return base::Status::NotFound("article " + n + " is not there any more");
    Body body;
    body.text = text->data;
    if (article.rtf) {
        bool none = false;
        auto rtf = DownloadBytes("sauf:getarticlertf " + n, none);
        if (!rtf) return rtf.status();
        // When the board has none, rtf stays unset, which readers can tell from an RTF that is
        // present but empty.
        if (!none) body.rtf = std::move(*rtf);
    }
    // A new text keeps the header as it was: the body's own hash tells.
    uint64_t h = Fnv(body.text, Fnv(body.rtf.value_or(std::string())));
    Version& v = versions_[article.number];
    // An Article from an older listing may carry a number since reused; its body must not touch
    // the new article's version.
    if (v.created == article.created) {
        // A body hash of 0 means none was read yet, so the first read only records it. A later
        // difference marks an update and discards the listing, whose articles still carry the old
        // time.
        if (v.body != 0 && v.body != h) {
            v.updated = std::max(article.created, options_.now());
            listing_.reset();
        }
        v.body = h;
    }
    return body;
}

std::time_t BoardView::Updated(const Article& article) {
    std::lock_guard lock(mutex_);
    auto v = versions_.find(article.number);
    if (v == versions_.end() || v->second.created != article.created) return article.updated;
    // The caller's Article is a snapshot from its listing; a Fetch() since then may have found a
    // new text and raised the time in versions_.
    return std::max(article.updated, v->second.updated);
}

base::Result<std::filesystem::path> BoardView::Attachment(const Article& article) {
    std::lock_guard lock(mutex_);
    return Retried([&] { return AttachmentLocked(article); });
}

// Pre: mutex_ is held.
base::Result<std::filesystem::path> BoardView::AttachmentLocked(const Article& article) {
    if (base::Status s = EnsureLink(); !s.ok()) return s;
    std::filesystem::path local = options_.scratch / ("att-" + std::to_string(++downloads_));
    auto t = link_->Download(kApplication, "sauf:articledl " + std::to_string(article.number), local.string());
    if (!t) {
        base::Status s = t.status();
        Drop();
        return s;
    }
    if (t->outcome != cslink::Outcome::WriteOk) {
        std::error_code ec;
        std::filesystem::remove(local, ec);
        return base::Status::NotFound("the board has no attachment for article " + std::to_string(article.number));
    }
    // The file stays in scratch under its own name, and each call downloads again.
    return local;
}

}  // namespace tsweb
