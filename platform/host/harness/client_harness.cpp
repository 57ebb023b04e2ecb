// The harness's client/server callers: the same session code the listener
// drives, called directly.
#include <tessera/harness.hpp>

#include "harness_state.hpp"

#include <host/host.h>
#include <tessera/client.hpp>
#include <tessera/session.hpp>

#include <algorithm>

namespace tessera::test {
namespace {

void ToHarness(const cslink::ReplyBody& r, ClientReply& out) {
    switch (r.kind) {
    case cslink::ReplyKind::Text: out.kind = ClientReply::Text; break;
    case cslink::ReplyKind::Record: out.kind = ClientReply::Record; break;
    case cslink::ReplyKind::Status: out.kind = ClientReply::Status; break;
    case cslink::ReplyKind::Default: out.kind = ClientReply::Default; break;
    case cslink::ReplyKind::None: out.kind = ClientReply::None; break;
    }
    out.name = r.name;
    out.data = r.data;
    out.code = r.code;
}

ClientReply ToHarness(const cslink::ReplyBody& r) {
    ClientReply out;
    ToHarness(r, out);
    return out;
}

// Sets the kind and the data, and leaves the rest of the item at its defaults. The data is copied,
// so the item does not depend on the caller's view.
cslink::Item TextItem(std::string_view data) {
    cslink::Item item;
    item.kind = cslink::ItemKind::Text;
    item.data = std::string(data);
    return item;
}

}  // namespace

// Connect comes before Logon because it starts the channel from nothing. Its sink drops the text,
// so nothing sent to it shows up in output() or take().
void Harness::clientLogon(int channel, const std::string& userId) {
    state_->guarded([&] {
        Connect(channel, [](std::string_view) {});
        client::Logon(channel, userId);
    }, client::AbandonCall);
}

// Gives the first notice when the last logon left several, and nullopt when it left none.
std::optional<std::string> Harness::clientNotice(int channel) const {
    const auto& notices = client::Notices(channel);
    if (notices.empty()) return std::nullopt;
    return notices.front().text;
}

// An empty `item` is sent as a default Item, not as a text item without data; packet() sends a
// text item in either case. After a fatal stop the caller gets the default reply.
ClientReply Harness::request(int channel, std::string_view application, std::string_view text, std::string_view item) {
    ClientReply out;
    state_->guarded([&] {
        out = ToHarness(client::Request(channel, application, text, item.empty() ? cslink::Item{} : TextItem(item)));
    }, client::AbandonCall);
    return out;
}

ClientReply Harness::packet(int channel, std::string_view application, std::string_view name, std::string_view data) {
    ClientReply out;
    state_->guarded([&] { out = ToHarness(client::Packet(channel, application, name, TextItem(data))); }, client::AbandonCall);
    return out;
}

std::vector<ClientReply> Harness::stream(int channel, std::string_view application, std::string_view text, int max) {
    std::vector<ClientReply> out;
    // Room for the whole stream at once: growing on the way would move
    // every reply already taken, several times over.
    out.reserve(static_cast<size_t>(std::clamp(max, 1, cslink::kMaxStreamPackets)));
    stream(channel, application, text, max, out);
    return out;
}

// Reuses the replies already in `out`. If it holds five and the stream brings three, those three
// are overwritten and the resize drops the other two; if seven come, two are appended.
void Harness::stream(int channel, std::string_view application, std::string_view text, int max,
                     std::vector<ClientReply>& out) {
    size_t taken = 0;
    state_->guarded([&] {
        client::Stream(channel, application, text, max, [&](const std::string&, const cslink::ReplyBody& r) {
            if (taken == out.size()) out.emplace_back();
            ToHarness(r, out[taken++]);
        });
    }, client::AbandonCall);
    out.resize(taken);
}

ClientReply Harness::upload(int channel, std::string_view application, std::string_view announcement,
                            std::string_view contents, bool succeed) {
    ClientReply out;
    state_->guarded([&] {
        client::UploadStart start = client::Announce(channel, application, announcement, {}, contents.size());
        // Without an upload object the announcement was answered at once, so that answer is the
        // result and nothing is written.
        if (!start.upload) {
            out = ToHarness(start.reply);
            return;
        }
        // A failed upload stops half way, as a dropped connection does.
        std::string_view sent = succeed ? contents : contents.substr(0, contents.size() / 2);
        // The announcement gave the full size even for an upload meant to fail: of 9 announced
        // bytes, 4 are written before Finish(false).
        start.upload->Write(sent);
        out = ToHarness(start.upload->Finish(succeed).reply);
    }, client::AbandonCall);
    return out;
}

}  // namespace tessera::test
