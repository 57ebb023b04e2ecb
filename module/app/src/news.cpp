#include <app/news.hpp>
#include <app/dialogue.hpp>
#include <app/terminal.hpp>
#include <store/store.hpp>
#include <store/seen.hpp>
#include <cs/tables.hpp>

#include <debuglog/debuglog.hpp>
#include <framework/directory_search.hpp>
#include <framework/object.hpp>
#include <host/host.h>
#include <talvo_msg.hpp>

namespace msg = talvo_msg;

#include <cstring>

News::News() : MApplication("TALVO.MDF") {
    ArticleFile.Open("TALVOART.DAT", sizeof(Article));
    UserFile.Open("TALVOUSR.DAT", sizeof(UserRecord));
    SeenFile.Open("TALVOSEE.DAT", sizeof(SeenRecord));
    AuditFile.Open("TALVOAUD.DAT", sizeof(AuditRecord));
    Messages.Open("TALVO.MCV");
    HostDeclareChannelArea(kChannelAreaSize);
    Register();
    ReadStoreOptions();
    HostMakeDirectory(DataDirectory);  // normally there already
    // A pending upload belongs to a channel's article in the making; none
    // is in the making before the board is up.
    DirectorySearch pending;
    for (bool found = pending.First(HostFormat("%s\\*.NEW", DataDirectory), 0); found; found = pending.Next())
        if (pending.name[0] != '.' && std::strspn(pending.name, "0123456789") == std::strcspn(pending.name, "."))
            HostFileRemove(HostFormat("%s\\%s", DataDirectory, pending.name));
    ModuleNumber = moduleNumber;
    MessageHandle = Messages.Handle();
    LastNumber = ReadLastNumber();
}

News::~News() {
    Messages.Close();
    ArticleFile.Close();
    UserFile.Close();
    SeenFile.Close();
    AuditFile.Close();
}

void News::OnLogon() {
    // A client/server caller hears of new articles through the client's
    // notice; the terminal dialogue would wait on a channel that cannot.
    if (HostCurrentUser->flags & (HOST_USER_QUIET_LOGON | HOST_USER_CLIENT)) return;
    LogonNotice();
}

void News::OnInput() { MainMenu(); }

void News::OnCleanup() { CleanupExpired(); }

void News::OnHangup() { DropPendingFile(HostCurrentChannel); }

NewsAgent::NewsAgent() : MAgent("TALVO") {
    HostClientLogonHook(ClientLogonNotice);
    HostCopyBounded(ClientKey, Messages.StringOption(msg::CSKEY), sizeof ClientKey);
    FillCommandKeys(ClientKey, EditorKey);
    SetCommandTables(NewsRequests, NewsPackets);
    HostRegisterClientPacket("TALVO", "sau:newarticle", ArticleHeaderLayout);
    HostRegisterClientPacket("TALVO", "sau:articlemodify", ArticleHeaderLayout);
}

NewsAgent::~NewsAgent() = default;

// A packet no row takes gets no answer at all, not the negative one.
int NewsAgent::OnPacket(void*, int, int, int, const char* name) {
    DebugLog("Unknown Pakname: %s", name);
    return 0;
}

// Only a successful upload is answered; the client learns of a failed one
// from the host's transfer events.
int NewsAgent::OnTransferEnd() {
    UploadEnded(HostUploadSucceeded() != 0);
    if (!HostUploadSucceeded()) return 0;
    return HostClientStatus(1, -1, "Upload successful", 0, 0);
}

void CleanupExpired() {
    int removed = 0;
    bool found = ArticleFile.QueryFirst(0) && ArticleFile.GetCurrent(nullptr, 0);
    while (found) {
        // Removing the record leaves no position to step from: take the next
        // number first and find it again afterwards.
        const Article& a = CurrentArticle();
        int16_t number = a.Number;
        // A refused removal keeps the record current: step on from it.
        if (Expired(a) && RemoveArticle("AUTO-CLEANUP")) {
            ++removed;
            found = ArticleFile.GetGreaterOrEqual(nullptr, &number, 0);
        } else {
            found = ArticleFile.QueryNext() && ArticleFile.GetCurrent(nullptr, 0);
        }
    }
    HostLog("Tidings clean-up: %d expired article%s removed", removed, removed == 1 ? "" : "s");
    if (int dropped = ForgetSeenOfRemoved(ArticleFile))
        HostLog("Tidings clean-up: %d reader record%s of removed articles dropped", dropped, dropped == 1 ? "" : "s");
}

extern "C" __attribute__((visibility("default"))) int _INIT__TALVO(void) {
    if (News* news = Construct<News>(nullptr)) (void)news;
    if (NewsAgent* agent = Construct<NewsAgent>(nullptr)) (void)agent;
    return 0;
}
