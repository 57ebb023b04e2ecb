// The board as one account sees it over the client/server link: the
// articles that account may read, their texts, rich texts and attachments.
// One link is shared by every web request and made again when it is lost
// (the board restarted); the list is fetched again when it is older than
// the refresh time.  Thread-safe.
#pragma once

#include <base/status.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cslink {
class Client;
}

namespace tsweb {

struct Article {
    int number = 0;
    std::time_t created = 0;   // from the board's local date and time
    std::time_t updated = 0;   // created, or when a change was first seen
    int16_t lifetime = 0;
    bool permanent = false, email = false, rtf = false;
    std::string topic, from, attachName;  // 8-bit texts as the board keeps them
    uint64_t hash = 0;                    // of the header as the board sent it
};

struct Listing {
    std::vector<Article> articles;  // ascending numbers; only what a reader of the web may see
    std::time_t fetched = 0;
    const Article* Find(int number) const;
};

struct Body {
    std::string text;                // 8-bit, lines ended by CR LF
    std::optional<std::string> rtf;  // the rich text, when the article has one
};

struct BoardOptions {
    std::string address = "127.0.0.1";
    int port = 2324;
    std::string user = "Guest";
    std::string password;
    int refreshSeconds = 5;
    int timeoutSeconds = 10;
    std::filesystem::path scratch;   // where downloads land first; must exist
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// Whether the board's clean-up would remove the article today: its ages
// count days on packed dates, a month as 32 days, as the board counts them.
bool ExpiredOn(std::time_t created, int16_t lifetime, bool permanent, std::time_t today);

class BoardView {
public:
    explicit BoardView(BoardOptions options);
    ~BoardView();

    // IOError when the board cannot be reached; Refused when it turns the
    // account down (the message says why).
    base::Result<std::shared_ptr<const Listing>> Articles();
    base::Result<Body> Fetch(const Article& article);
    // When the article last changed as far as this view has seen: later
    // than article.updated when Fetch found a new text since the list was
    // made.
    std::time_t Updated(const Article& article);
    // Downloads the attachment into the scratch folder; the caller owns
    // (and removes) the file.
    base::Result<std::filesystem::path> Attachment(const Article& article);

private:
    base::Status EnsureLink();
    void Drop();
    base::Result<std::shared_ptr<const Listing>> Refresh();
    // Notes a content hash for an article; the time it is taken as updated.
    std::time_t Seen(int number, std::time_t created, uint64_t hash);
    base::Result<Body> FetchLocked(const Article& article);
    base::Result<std::filesystem::path> AttachmentLocked(const Article& article);
    // A link that was up may have been cut by a restart of the board: such a
    // failure is tried once more on a new link.
    template <typename Op>
    auto Retried(Op op) {
        bool hadLink = link_ != nullptr;
        auto r = op();
        if (!r && hadLink && r.status().code() == base::StatusCode::kIOError) r = op();
        return r;
    }
    base::Result<std::string> DownloadBytes(const std::string& request, bool& none);

    BoardOptions options_;
    std::mutex mutex_;
    std::unique_ptr<cslink::Client> link_;
    std::time_t lastFailure_ = 0;
    base::Status lastStatus_;
    std::shared_ptr<const Listing> listing_;
    struct Version {
        std::time_t created = 0;
        uint64_t header = 0, body = 0;
        std::time_t updated = 0;
    };
    std::map<int, Version> versions_;
    struct CachedBody {
        std::time_t created = 0;
        uint64_t header = 0;
        std::time_t fetched = 0;
        Body body;
    };
    std::map<int, CachedBody> bodies_;
    uint64_t downloads_ = 0;
};

uint64_t Fnv(std::string_view bytes, uint64_t h = 1469598103934665603ull);

}  // namespace tsweb
