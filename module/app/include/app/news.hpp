// The module's two objects: News receives the host's terminal events,
// NewsAgent the client/server requests.
#pragma once

#include <framework/application.hpp>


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

// The nightly clean-up of expired articles.
void CleanupExpired();
