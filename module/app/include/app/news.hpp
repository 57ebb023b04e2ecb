// The module's two objects: News receives the host's terminal events,
// NewsAgent the client/server requests.
#pragma once

#include <framework/application.hpp>

#include <cstddef>

// The per-channel area: the mail library's work space (and, between mails,
// a scratch text for file names), then a working copy of one article.
inline constexpr size_t kMailSpaceSize = 6840;
inline constexpr size_t kChannelAreaSize = kMailSpaceSize + 8115 + 16;  // and the dialogue state

struct Article;
char* ChannelScratch();            // the scratch text at the start of the area
Article& WorkingArticle();         // the article at byte 6840

class News : public MApplication {
public:
    News();
    ~News() override;
    void OnLogon() override;
    void OnInput() override;
    void OnCleanup() override;
    void OnHangup() override;
};

class NewsAgent : public MAgent {
public:
    NewsAgent();
    ~NewsAgent() override;
    int OnPacket(void* packet, int count, int a, int b, const char* name) override;
    int OnTransferEnd() override;
};

// The terminal dialogues (the main menu, the logon notice); News calls them.
void MainMenu();
void LogonNotice();
void CleanupExpired();
