#include "web_server.hpp"

#include "pages.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace tsweb {
namespace {

using Clock = std::chrono::steady_clock;

// Set on the threads that turn away connections over the limits.
thread_local bool tl_turningAway = false;

std::string Address(const sockaddr_storage& a, bool withPort) {
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (a.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
        auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    return withPort ? std::string(text) + " " + std::to_string(port) : std::string(text);
}

int LocalPort(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return -1;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return -1;
}

std::optional<std::string> Peer(int fd, bool withPort) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return std::nullopt;
    return Address(a, withPort);
}

// One connection the pool holds: its socket (-1 when it could not be told),
// the client's address, and the time by which its next request must have
// arrived whole, so that a client sending a byte now and then cannot keep
// a thread for good.
struct Connection {
    int fd = -1;
    std::string peer, key;  // address; address and port
    std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
    void Arm(std::chrono::seconds within) { deadline = (Clock::now() + within).time_since_epoch().count(); }
    void Disarm() { deadline = Clock::time_point::max().time_since_epoch().count(); }
};
thread_local Connection* tl_connection = nullptr;

struct PoolLimits {
    int threads, maxConnections, maxPerAddress;
    std::chrono::seconds requestWithin;
    int port;  // the web port: how the pool knows its connections
};

// A fixed pool of threads serving connections; bounds on the connections
// it holds (served and waiting), in all and from one address; two threads
// that answer the rest "503" as soon as their request is read; and a watch
// that cuts a connection whose request takes longer than it may.
class LimitedPool : public httplib::TaskQueue {
public:
    explicit LimitedPool(PoolLimits limits) : limits_(limits), max_(static_cast<size_t>(std::max(limits.maxConnections, limits.threads))) {
        for (int i = 0; i < limits.threads; ++i) threads_.emplace_back([this] { Work(false); });
        for (int i = 0; i < 2; ++i) turnAway_.emplace_back([this] { Work(true); });
        watch_ = std::thread([this] { Watch(); });
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            auto c = std::make_shared<Connection>();
            Identify(*c);
            bool crowded = c->fd >= 0 && perAddress_[c->peer] >= static_cast<size_t>(limits_.maxPerAddress);
            bool full = active_ + jobs_.size() >= max_;
            if (c->fd >= 0) {
                ++perAddress_[c->peer];
                open_.insert(c);
            }
            (crowded || full ? rejects_ : jobs_).push_back(Job{std::move(fn), std::move(c), crowded});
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
        watch_.join();
    }

private:
    struct Job {
        std::function<void()> fn;
        std::shared_ptr<Connection> connection;
        // From an address over its share: cut at once, unanswered, so that
        // a flood from one address cannot hold the threads that answer 503.
        bool cut = false;
    };

    // The library hands over a closure, not the socket it accepted: the
    // socket is found among this process's descriptors as the one on the
    // web port that no held connection has.  It was accepted just now on
    // this thread, so there is one; when there is not exactly one, the
    // connection goes without the address limit and the watch.
    // Pre: mutex_ is held.
    void Identify(Connection& c) {
        DIR* dir = opendir("/proc/self/fd");
        if (!dir) return;
        std::vector<std::pair<int, std::string>> found;
        while (dirent* e = readdir(dir)) {
            int fd = std::atoi(e->d_name);
            if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == dirfd(dir)) continue;
            struct stat st {};
            if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || LocalPort(fd) != limits_.port) continue;
            std::optional<std::string> key = Peer(fd, true);
            if (!key) continue;  // the listening socket
            bool held = false;
            for (const auto& o : open_) held = held || (o->fd == fd && o->key == *key);
            if (!held) found.emplace_back(fd, *key);
        }
        closedir(dir);
        if (found.size() != 1) return;
        c.fd = found[0].first;
        c.key = found[0].second;
        c.peer = Peer(c.fd, false).value_or(std::string());
    }

    void Work(bool turnAway) {
        tl_turningAway = turnAway;
        auto& queue = turnAway ? rejects_ : jobs_;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                cond_.wait(lock, [&] { return !queue.empty() || shutdown_; });
                if (queue.empty()) return;
                job = std::move(queue.front());
                queue.pop_front();
                if (!turnAway) ++active_;
            }
            job.connection->Arm(limits_.requestWithin);
            // The library still owns the socket and closes it; shut down, it
            // ends at its first read.
            if (job.cut) ::shutdown(job.connection->fd, SHUT_RDWR);
            tl_connection = job.connection.get();
            job.fn();
            tl_connection = nullptr;
            std::lock_guard lock(mutex_);
            if (!turnAway) --active_;
            if (open_.erase(job.connection) && --perAddress_[job.connection->peer] == 0) perAddress_.erase(job.connection->peer);
        }
    }

    void Watch() {
        std::unique_lock lock(mutex_);
        while (!shutdown_) {
            cond_.wait_for(lock, std::chrono::milliseconds(200));
            auto now = Clock::now().time_since_epoch().count();
            for (const auto& c : open_) {
                // Shutting the socket down wakes the thread that waits on
                // it, which then ends the connection as any broken one.  The
                // peer is asked again: a socket closed a moment ago may
                // already be another's.
                if (c->deadline.load() < now && Peer(c->fd, true) == c->key) {
                    ::shutdown(c->fd, SHUT_RDWR);
                    c->Disarm();
                }
            }
        }
    }

    const PoolLimits limits_;
    const size_t max_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<Job> jobs_, rejects_;
    std::set<std::shared_ptr<Connection>> open_;
    std::map<std::string, size_t> perAddress_;
    size_t active_ = 0;
    bool shutdown_ = false;
    std::vector<std::thread> threads_, turnAway_;
    std::thread watch_;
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
        server_.new_task_queue = [this] {
            return new LimitedPool(PoolLimits{settings_.threads, settings_.maxConnections, settings_.maxPerAddress,
                                              std::chrono::seconds(settings_.requestSeconds), port_});
        };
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
        // Called once an answer is written: the next request on the same
        // connection gets its own time.
        const std::chrono::seconds within(s.requestSeconds);
        server_.set_logger([within](const httplib::Request&, const httplib::Response&) {
            if (tl_connection) tl_connection->Arm(within);
        });
        server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
            // The request is in; writing the answer has its own timeout.
            if (tl_connection) tl_connection->Disarm();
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
