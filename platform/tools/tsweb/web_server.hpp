// The HTTP side of tsweb: the routes, the headers every answer carries and
// the limits that keep one client from holding the others up.
#pragma once

#include "board_view.hpp"
#include "web_settings.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tsweb {

// Turns an article's RTF into safe HTML (on whatever thread may use the
// rich-text reader); nullopt when the RTF cannot be read.
using RichTextConverter = std::function<std::optional<std::string>(const std::string&)>;

class WebServer {
public:
    // board must outlive the server.
    WebServer(const WebSettings& settings, BoardView& board, RichTextConverter convert, std::string authority);
    ~WebServer();

    // Binds WebAddress and the port (0: the system picks one); false with
    // the reason.
    bool Bind(std::string& error);
    int port() const;
    // Serves until Stop() (from any thread).
    void Run();
    void Stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tsweb
