/*
 * Reads a configuration file line by line into a WebSettings that starts out with its defaults.
 * Each line is trimmed, split at its first equals sign and matched by upper-cased key. Numeric
 * values pass a range check that either stores them or adds a problem, so bad values never stop
 * the reading. When a key occurs twice, the last usable value wins.
 */
#include "web_settings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace tsweb {
namespace {

std::string Trim(std::string s) {
    // Counting 0x1a as blank makes a line that holds nothing else come out empty, and so be
    // skipped.
    auto blank = [](unsigned char c) { return std::isspace(c) || c == 0x1a; };
    while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t start = 0;
    while (start < s.size() && blank(static_cast<unsigned char>(s[start]))) ++start;
    return s.substr(start);
}

std::string Upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char above 127 may have.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

WebSettings ReadWebSettings(const std::filesystem::path& cfg, std::vector<std::string>& problems) {
    WebSettings s;
    std::ifstream in(cfg);
    if (!in) {
        problems.push_back("cannot read " + cfg.string());
        return s;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // A UTF-8 byte order mark would otherwise stick to the first key and keep it from
        // matching.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string written = Trim(t.substr(0, eq)), key = Upper(written), value = Trim(t.substr(eq + 1));
        // The whole value must be digits, with at most a leading minus: "80x", "+80" and an empty
        // value are refused. A refused value leaves field as it was, so WebThreads=300 keeps 8.
        auto number_of = [&](int& field, int lo, int hi) {
            int v = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (ec != std::errc() || p != value.data() + value.size() || v < lo || v > hi)
                problems.push_back(cfg.filename().string() + " line " + std::to_string(number) + ": " + written + "=" +
                                   value + ": the value is not a number from " + std::to_string(lo) + " to " +
                                   std::to_string(hi));
            else
                field = v;
        };
        // Unknown keys, and empty values for the keys that test for them, fall through without a
        // problem.
        if (key == "WEBPORT") number_of(s.port, 0, 65535);
        else if (key == "WEBADDRESS" && !value.empty()) s.address = value;
        else if (key == "WEBUSER" && !value.empty()) s.user = value;
        else if (key == "WEBPASSWORDFILE") s.passwordFile = value;
        else if (key == "WEBTHREADS") number_of(s.threads, 1, 256);
        else if (key == "WEBMAXCONNECTIONS") number_of(s.maxConnections, 1, 65536);
        else if (key == "WEBMAXPERADDRESS") number_of(s.maxPerAddress, 1, 65536);
        else if (key == "WEBREQUESTSECONDS") number_of(s.requestSeconds, 1, 600);
        else if (key == "WEBREADTIMEOUT") number_of(s.readTimeout, 1, 300);
        else if (key == "WEBWRITETIMEOUT") number_of(s.writeTimeout, 1, 300);
        else if (key == "WEBFEEDENTRIES") number_of(s.feedEntries, 1, 500);
        else if (key == "WEBREFRESHSECONDS") number_of(s.refreshSeconds, 0, 3600);
        else if (key == "CLIENTPORT") number_of(s.boardPort, 0, 65535);
        else if (key == "TEXTCODEPAGE") {
            // Stays 0 when number_of refuses the value, so that one bad value isn't reported
            // twice.
            int page = 0;
            number_of(page, 0, 65535);
            if (page == 1252 || page == 850 || page == 437) s.textCodePage = page;
            else if (page) problems.push_back(cfg.filename().string() + " line " + std::to_string(number) + ": TextCodePage=" + value + ": not 1252, 850 or 437");
        }
        else if (key == "CLIENTADDRESS" && !value.empty())
            s.boardAddress = value == "0.0.0.0" ? "127.0.0.1" : value == "::" ? "::1" : value;
    }
    return s;
}

}  // namespace tsweb
