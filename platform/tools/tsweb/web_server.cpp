#include "web_server.hpp"

#include "pages.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

namespace tsweb {
namespace {

using Clock = std::chrono::steady_clock;

// Set on the thread that turns away connections over the limit.
thread_local bool tl_turningAway = false;

// A fixed pool of threads serving connections, a bound on the connections
// it holds (served and waiting), and two threads that answer the rest "503"
// as soon as their request is read.
class LimitedPool : public httplib::TaskQueue {
public:
    LimitedPool(int threads, int maxConnections) : max_(static_cast<size_t>(std::max(maxConnections, threads))) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
        for (int i = 0; i < 2; ++i) turnAway_.emplace_back([this] { TurnAway(); });
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            if (active_ + jobs_.size() >= max_) rejects_.push_back(std::move(fn));
            else jobs_.push_back(std::move(fn));
        }
        cond_.notify_all();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        cond_.notify_all();
        for (auto& t : threads_) t.join();
        for (auto& t : turnAway_) t.join();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cond_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
                ++active_;
            }
            fn();
            std::lock_guard lock(mutex_);
            --active_;
        }
    }
    void TurnAway() {
        tl_turningAway = true;
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                cond_.wait(lock, [&] { return !rejects_.empty() || shutdown_; });
                if (rejects_.empty()) return;
                fn = std::move(rejects_.front());
                rejects_.pop_front();
            }
            fn();
        }
    }

    const size_t max_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::function<void()>> jobs_, rejects_;
    size_t active_ = 0;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::thread> turnAway_;
};

std::string Hex(uint64_t h) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The entity tags of an If-None-Match header, weak or strong alike.
std::vector<std::string> Tags(const std::string& header) {
    std::vector<std::string> tags;
    static const std::regex tag(R"((\*)|(?:W/)?("[^"]*"))");
    for (std::sregex_iterator it(header.begin(), header.end(), tag), end; it != end; ++it)
        tags.push_back((*it)[1].matched ? "*" : (*it)[2].str());
    return tags;
}

std::string Opaque(const std::string& etag) { return etag.starts_with("W/") ? etag.substr(2) : etag; }

// Sets the validators; true when the client's copy is current (the answer
// is then 304 with no body).
bool Current(const httplib::Request& req, httplib::Response& res, const std::string& etag, std::time_t lastModified) {
    res.set_header("ETag", etag);
    if (lastModified > 0) res.set_header("Last-Modified", HttpDate(lastModified));
    res.set_header("Cache-Control", "no-cache");
    bool current = false;
    if (req.has_header("If-None-Match")) {
        for (const std::string& t : Tags(req.get_header_value("If-None-Match"))) current = current || t == "*" || t == Opaque(etag);
    } else if (req.has_header("If-Modified-Since") && lastModified > 0) {
        std::time_t since = ParseHttpDate(req.get_header_value("If-Modified-Since"));
        current = since > 0 && lastModified <= since;
    }
    if (current) {
        res.status = 304;
        res.body.clear();
    }
    return current;
}

// The number the list's tag carried: the newest article the visitor's
// browser had when it last fetched the list.
int LastVisit(const httplib::Request& req) {
    static const std::regex ours(R"("m([0-9]{1,5})-[0-9a-f]{16}")");
    int last = std::numeric_limits<int>::max();
    std::string header = req.get_header_value("If-None-Match");
    std::smatch m;
    if (std::regex_search(header, m, ours)) last = std::stoi(m[1]);
    return last;
}

std::string Summary(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && (s.empty() || s.back() == ' ')) continue;
        s += c;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.size() > 280) s = s.substr(0, 277) + "...";
    return s;
}

// Only letters, digits and a few marks, so that no quote, slash or control
// character reaches the header.
std::string SafeFileName(const std::string& name) {
    std::string out;
    for (unsigned char c : name)
        out += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    return out.empty() || out.find_first_not_of('.') == std::string::npos ? "attachment" : out;
}

}  // namespace

class WebServer::Impl {
public:
    Impl(const WebSettings& s, BoardView& board, RichTextConverter convert, std::string authority)
        : settings_(s), board_(board), convert_(std::move(convert)), authority_(std::move(authority)),
          started_(std::time(nullptr)) {
        const int threads = s.threads, maxConnections = s.maxConnections;
        server_.new_task_queue = [threads, maxConnections] { return new LimitedPool(threads, maxConnections); };
        server_.set_read_timeout(s.readTimeout, 0);
        server_.set_write_timeout(s.writeTimeout, 0);
        server_.set_keep_alive_timeout(std::min(s.readTimeout, 5));
        server_.set_keep_alive_max_count(20);
        server_.set_payload_max_length(64 * 1024);
        server_.set_default_headers({
            {"Content-Security-Policy",
             "default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
             "frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
        });
        server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
            if (!tl_turningAway) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 503;
            res.set_header("Retry-After", "5");
            res.set_header("Connection", "close");
            res.set_content(MessagePage("Busy", "Too many connections: try again in a moment."), "text/html; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        });
        server_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty() || res.status == 304) return httplib::Server::HandlerResponse::Unhandled;
            const char* title = res.status == 404 ? "Not found" : res.status == 503 ? "Not available" : "Bad request";
            const char* text = res.status == 404   ? "There is no such page."
                               : res.status == 503 ? "The news cannot be read just now. Try again in a minute."
                                                   : "The request could not be understood.";
            res.set_content(MessagePage(title, text), "text/html; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));
        server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content(MessagePage("Error", "The page could not be made."), "text/html; charset=utf-8");
        });

        server_.Get("/", [this](const httplib::Request& q, httplib::Response& r) { List(q, r); });
        server_.Get("/style.css", [](const httplib::Request& q, httplib::Response& r) {
            static const std::string tag = "\"s" + Hex(Fnv(kStyleSheet)) + "\"";
            if (Current(q, r, tag, 0)) return;
            r.headers.erase("Cache-Control");
            r.set_header("Cache-Control", "max-age=3600");
            r.set_content(kStyleSheet, "text/css; charset=utf-8");
        });
        server_.Get("/feed.atom", [this](const httplib::Request& q, httplib::Response& r) { Feed(q, r); });
        server_.Get(R"(/article/([0-9]{1,5}))", [this](const httplib::Request& q, httplib::Response& r) { One(q, r); });
        server_.Get(R"(/article/([0-9]{1,5})/attachment)",
                    [this](const httplib::Request& q, httplib::Response& r) { Attachment(q, r); });
    }

    bool Bind(std::string& error) {
        int port = settings_.port;
        if (port == 0) port = server_.bind_to_any_port(settings_.address);
        else if (!server_.bind_to_port(settings_.address, port)) port = -1;
        if (port <= 0) {
            error = "cannot listen on " + settings_.address + " port " + std::to_string(settings_.port);
            return false;
        }
        port_ = port;
        return true;
    }
    int port() const { return port_; }
    void Run() { server_.listen_after_bind(); }
    void Stop() { server_.stop(); }

private:
    std::shared_ptr<const Listing> Listed(httplib::Response& res) {
        auto listing = board_.Articles();
        if (listing) return *listing;
        Unavailable(res, listing.status());
        return nullptr;
    }
    void Unavailable(httplib::Response& res, const base::Status& why) {
        std::cerr << "tsweb: " << why.message() << "\n";
        res.status = 503;
        res.set_header("Retry-After", "10");
        res.set_header("Cache-Control", "no-store");
    }

    void List(const httplib::Request& req, httplib::Response& res) {
        auto listing = Listed(res);
        if (!listing) return;
        uint64_t h = Fnv("list");
        int newest = 0;
        std::time_t modified = 0;
        for (const Article& a : listing->articles) {
            std::string key = std::to_string(a.number) + ":" + Hex(a.hash) + ":" + std::to_string(a.updated);
            h = Fnv(key, h);
            newest = std::max(newest, a.number);
            modified = std::max(modified, a.updated);
        }
        // The newest number rides in the tag: the browser hands it back on
        // its next visit, which tells what is new to it without a cookie.
        std::string tag = "W/\"m" + std::to_string(newest) + "-" + Hex(h) + "\"";
        int lastVisit = LastVisit(req);
        if (Current(req, res, tag, modified)) return;
        res.set_content(ListPage(*listing, lastVisit), "text/html; charset=utf-8");
    }

    const Article* Find(const httplib::Request& req, const Listing& listing) {
        return listing.Find(std::stoi(req.matches[1].str()));
    }

    void One(const httplib::Request& req, httplib::Response& res) {
        auto listing = Listed(res);
        if (!listing) return;
        const Article* a = Find(req, *listing);
        if (!a) {
            res.status = 404;
            return;
        }
        auto body = board_.Fetch(*a);
        if (!body) {
            if (body.status().IsNotFound()) res.status = 404;
            else Unavailable(res, body.status());
            return;
        }
        std::optional<std::string> html;
        if (body->rtf) html = convert_(*body->rtf);
        if (!html) html = PlainTextHtml(body->text);
        std::string page = ArticlePage(*a, *html);
        if (Current(req, res, "\"a" + Hex(Fnv(page)) + "\"", board_.Updated(*a))) return;
        res.set_content(page, "text/html; charset=utf-8");
    }

    void Attachment(const httplib::Request& req, httplib::Response& res) {
        auto listing = Listed(res);
        if (!listing) return;
        const Article* a = Find(req, *listing);
        if (!a || a->attachName.empty()) {
            res.status = 404;
            return;
        }
        auto file = board_.Attachment(*a);
        if (!file) {
            if (file.status().IsNotFound()) res.status = 404;
            else Unavailable(res, file.status());
            return;
        }
        std::error_code ec;
        auto size = std::filesystem::file_size(*file, ec);
        auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
        if (ec || !*in) {
            std::filesystem::remove(*file, ec);
            res.status = 404;
            return;
        }
        res.set_header("Content-Disposition", "attachment; filename=\"" + SafeFileName(a->attachName) + "\"");
        res.set_header("Cache-Control", "no-cache");
        std::filesystem::path path = *file;
        res.set_content_provider(
            static_cast<size_t>(size), "application/octet-stream",
            [in](size_t offset, size_t length, httplib::DataSink& sink) {
                std::string chunk(std::min<size_t>(length, 64 * 1024), '\0');
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                if (in->gcount() <= 0) return false;
                return sink.write(chunk.data(), static_cast<size_t>(in->gcount()));
            },
            [path](bool) {
                std::error_code e;
                std::filesystem::remove(path, e);
            });
    }

    void Feed(const httplib::Request& req, httplib::Response& res) {
        auto listing = Listed(res);
        if (!listing) return;
        std::vector<FeedEntry> entries;
        std::time_t updated = 0;
        const auto& all = listing->articles;
        for (auto it = all.rbegin(); it != all.rend() && entries.size() < static_cast<size_t>(settings_.feedEntries); ++it) {
            FeedEntry e{&*it, {}, 0};
            if (auto body = board_.Fetch(*it)) e.summary = Summary(body->text);
            e.updated = board_.Updated(*it);
            entries.push_back(std::move(e));
        }
        for (const FeedEntry& e : entries) updated = std::max(updated, e.updated);
        std::string feed = AtomFeed(entries, authority_, started_);
        if (Current(req, res, "\"f" + Hex(Fnv(feed)) + "\"", updated ? updated : started_)) return;
        res.set_content(feed, "application/atom+xml; charset=utf-8");
    }

    WebSettings settings_;
    BoardView& board_;
    RichTextConverter convert_;
    std::string authority_;
    httplib::Server server_;
    std::time_t started_;
    int port_ = 0;
};

WebServer::WebServer(const WebSettings& settings, BoardView& board, RichTextConverter convert, std::string authority)
    : impl_(std::make_unique<Impl>(settings, board, std::move(convert), std::move(authority))) {}
WebServer::~WebServer() = default;
bool WebServer::Bind(std::string& error) { return impl_->Bind(error); }
int WebServer::port() const { return impl_->port(); }
void WebServer::Run() { impl_->Run(); }
void WebServer::Stop() { impl_->Stop(); }

}  // namespace tsweb
