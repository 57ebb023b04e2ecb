// What tsweb takes from the board's VAVIVA.CFG: its own Web* keys and the
// client/server port it logs on to.  The host ignores the Web* keys.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tsweb {

struct WebSettings {
    int port = 0;                        // WebPort=; 0: the web side is off
    std::string address = "127.0.0.1";   // WebAddress=
    std::string user = "Guest";          // WebUser=
    std::string passwordFile;            // WebPasswordFile=; relative to the board
    int threads = 8;                     // WebThreads=: requests served at once
    int maxConnections = 64;             // WebMaxConnections=: open, queued or served
    int maxPerAddress = 6;               // WebMaxPerAddress=: of those, from one address
    int requestSeconds = 10;             // WebRequestSeconds=: a whole request must arrive within
    int readTimeout = 5;                 // WebReadTimeout=: seconds a read may wait
    int writeTimeout = 10;               // WebWriteTimeout=: seconds a write may wait
    int feedEntries = 20;                // WebFeedEntries=
    int refreshSeconds = 5;              // WebRefreshSeconds=: how old the article list may be
    int boardPort = 2324;                // ClientPort=
    std::string boardAddress = "127.0.0.1";  // ClientAddress=, a wildcard read as loopback
    int textCodePage = 1252;             // TextCodePage=: what the board's texts are in
};

// Reads the file; a key it cannot use leaves the default and adds a line to
// problems.  A missing file gives the defaults and a problem.
WebSettings ReadWebSettings(const std::filesystem::path& cfg, std::vector<std::string>& problems);

}  // namespace tsweb
