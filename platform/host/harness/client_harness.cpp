// The harness's client/server callers: the same session code the listener
// drives, called directly.
#include <tessera/harness.hpp>

#include <host/host.h>
#include <tessera/client.hpp>
#include <tessera/session.hpp>

#include <setjmp.h>

namespace tessera::test {
namespace detail {
extern sigjmp_buf* g_escape;  // harness.cpp
}
namespace {

// Runs a client call under the harness's fatal guard: a fatal stop in a
// routine unwinds to here and the host stays stopped.
template <typename F>
void Guarded(const Harness& h, F&& action) {
    if (h.fatal()) return;
    sigjmp_buf escape;
    sigjmp_buf* outer = detail::g_escape;
    detail::g_escape = &escape;
    if (sigsetjmp(escape, 1) == 0) action();
    else client::AbandonCall();
    detail::g_escape = outer;
}

ClientReply ToHarness(const cslink::ReplyBody& r) {
    ClientReply out;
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
    return out;
}

cslink::Item TextItem(std::string_view data) {
    cslink::Item item;
    item.kind = cslink::ItemKind::Text;
    item.data = std::string(data);
    return item;
}

}  // namespace

void Harness::clientLogon(int channel, const std::string& userId) {
    Guarded(*this, [&] {
        Connect(channel, [](std::string_view) {});
        client::Logon(channel, userId);
    });
}

std::optional<std::string> Harness::clientNotice(int channel) const {
    const auto& notices = client::Notices(channel);
    if (notices.empty()) return std::nullopt;
    return notices.front().text;
}

ClientReply Harness::request(int channel, std::string_view application, std::string_view text, std::string_view item) {
    ClientReply out;
    Guarded(*this, [&] {
        out = ToHarness(client::Request(channel, application, text, item.empty() ? cslink::Item{} : TextItem(item)));
    });
    return out;
}

ClientReply Harness::packet(int channel, std::string_view application, std::string_view name, std::string_view data) {
    ClientReply out;
    Guarded(*this, [&] { out = ToHarness(client::Packet(channel, application, name, TextItem(data))); });
    return out;
}

std::vector<ClientReply> Harness::stream(int channel, std::string_view application, std::string_view text, int max) {
    std::vector<ClientReply> out;
    Guarded(*this, [&] {
        client::Stream(channel, application, text, max,
                       [&](const std::string&, const cslink::ReplyBody& r) { out.push_back(ToHarness(r)); });
    });
    return out;
}

ClientReply Harness::upload(int channel, std::string_view application, std::string_view announcement,
                            std::string_view contents, bool succeed) {
    ClientReply out;
    Guarded(*this, [&] {
        client::UploadStart start = client::Announce(channel, application, announcement, {}, contents.size());
        if (!start.upload) {
            out = ToHarness(start.reply);
            return;
        }
        // A failed upload stops half way, as a dropped connection does.
        std::string_view sent = succeed ? contents : contents.substr(0, contents.size() / 2);
        start.upload->Write(sent);
        out = ToHarness(start.upload->Finish(succeed).reply);
    });
    return out;
}

}  // namespace tessera::test
