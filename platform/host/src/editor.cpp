// The host's line editor: numbered lines a caller types one after another,
// with a few slash commands.  A module hands it a text and hears back,
// through its completion routine, whether the caller saved or abandoned.
#include <host/host.h>
#include <tessera/services.hpp>
#include <tessera/session.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tessera {
namespace {

struct Session {
    char* text = nullptr;
    unsigned maximum = 0;
    HostEditorCompletion completion = nullptr;
    int module = 0;  // the module whose dialogue started the edit
    std::vector<std::string> lines;
};
std::map<int, Session> g_sessions;

constexpr const char* kHelp =
    "Editor: type your text line by line.  Commands:\r\n"
    "  /S save   /A abandon   /L list   /C clear\r\n"
    "  /D n delete line n     /I n text  insert text before line n\r\n";

size_t Length(const Session& s) {
    size_t n = 0;
    for (auto& l : s.lines) n += l.size() + 1;
    return n ? n - 1 : 0;
}

void Send(int channel, const std::string& text) { ChannelSendText(channel, text.c_str()); }

void List(int channel, const Session& s) {
    std::string out;
    for (size_t i = 0; i < s.lines.size(); ++i) out += std::to_string(i + 1) + ": " + s.lines[i] + "\r\n";
    if (out.empty()) out = "(no text yet)\r\n";
    Send(channel, out);
}

void Finish(int channel, bool saved) {
    Session s = g_sessions[channel];
    g_sessions.erase(channel);
    if (saved) {
        std::string joined;
        for (size_t i = 0; i < s.lines.size(); ++i) joined += (i ? "\r" : "") + s.lines[i];
        joined.resize(std::min<size_t>(joined.size(), s.maximum));
        memcpy(s.text, joined.c_str(), joined.size() + 1);
    }
    Send(channel, saved ? "Text saved.\r\n" : "Edit abandoned.\r\n");
    MakeCurrent(channel, s.module - 1);
    HostStatus = HOST_STATUS_INPUT;
    if (s.completion) s.completion(saved ? 0 : 1);
    if (HostOutputPointer != HostOutputBuffer) HostFlushOutput(channel);
}

}  // namespace

bool Editing(int channel) { return g_sessions.count(channel) != 0; }

bool EditorLine(int channel, std::string_view line) {
    auto it = g_sessions.find(channel);
    if (it == g_sessions.end()) return false;
    Session& s = it->second;
    std::string l(line);
    auto command = [&](const char* c) { return l.size() >= 2 && l[0] == '/' && toupper(l[1]) == c[0]; };
    auto number = [&]() { return atoi(l.c_str() + 2); };
    if (command("S")) {
        Finish(channel, true);
    } else if (command("A")) {
        Finish(channel, false);
    } else if (command("L")) {
        List(channel, s);
    } else if (command("C")) {
        s.lines.clear();
        Send(channel, "Text cleared.\r\n");
    } else if (command("D")) {
        int n = number();
        if (n >= 1 && static_cast<size_t>(n) <= s.lines.size()) {
            s.lines.erase(s.lines.begin() + (n - 1));
            Send(channel, "Line " + std::to_string(n) + " deleted.\r\n");
        } else {
            Send(channel, "No such line.\r\n");
        }
    } else if (command("I")) {
        int n = number();
        size_t textAt = l.find(' ', 3);
        std::string text = textAt == std::string::npos ? "" : l.substr(textAt + 1);
        if (n >= 1 && static_cast<size_t>(n) <= s.lines.size() + 1 && Length(s) + text.size() + 1 <= s.maximum) {
            s.lines.insert(s.lines.begin() + (n - 1), text);
        } else {
            Send(channel, "Cannot insert there.\r\n");
        }
    } else if (l.size() >= 1 && l[0] == '/') {
        Send(channel, kHelp);
    } else if (Length(s) + l.size() + (s.lines.empty() ? 0 : 1) > s.maximum) {
        Send(channel, "The text is full: save it with /S or shorten it.\r\n");
    } else {
        s.lines.push_back(l);
    }
    return true;
}

void EndEditing(int channel) { g_sessions.erase(channel); }
void ResetEditor() { g_sessions.clear(); }

}  // namespace tessera

extern "C" void HostEditorHook(char* text, unsigned maximum, HostEditorCompletion completion, int mode) {
    int channel = HostCurrentChannel;
    if (!text || !tessera::ValidChannel(channel)) return;
    auto& c = tessera::ChannelAt(channel);
    tessera::Session s;
    s.text = text;
    s.maximum = maximum;
    s.completion = completion;
    s.module = c.user.moduleState;
    if (mode != 8) {
        std::string current(text, strnlen(text, maximum));
        size_t start = 0;
        while (start <= current.size() && !current.empty()) {
            size_t end = current.find('\r', start);
            if (end == std::string::npos) end = current.size();
            s.lines.push_back(current.substr(start, end - start));
            start = end + 1;
        }
    }
    // The caller is with the editor now; the completion brings him back.
    c.user.moduleState = 0;
    tessera::g_sessions[channel] = s;
    tessera::Send(channel, tessera::kHelp);
    if (!s.lines.empty()) tessera::List(channel, s);
}
