// The host's line editor: numbered lines a caller types one after another,
// with a few slash commands, all of it explained by the help it shows at
// the start.  A module hands it a text and hears back, through its
// completion routine, whether the caller saved or abandoned.  The prompt is
// always the number of the line he is about to type.
#include <host/host.h>
#include <tessera/messages.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal_texts.hpp>
#include <tessera/terminal.hpp>
#include <tessera/text.hpp>
#include <tessera/text_edge.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tessera {
namespace {

using Session = EditorSession;

// The length of the text as it is written back: lines and one CR between.
size_t Length(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (auto& l : lines) n += l.size() + 1;
    return n ? n - 1 : 0;
}

void Send(int channel, const std::string& text) {
    if (!text.empty()) ChannelSendText(channel, text.c_str());
}

void Prompt(int channel, const Session& s) { Send(channel, Format(TermText(prime::EDLINE), static_cast<int>(s.at) + 1)); }

void List(int channel, const Session& s) {
    std::string out;
    unsigned width = ValidChannel(channel) ? ChannelAt(channel).user.screenWidth : 0;
    // A text to change may come from a client/server editor: any byte, and
    // lines as long as its window, wrapped here beside their numbers.
    for (size_t i = 0; i < s.lines.size(); ++i) {
        std::string number = Format(TermText(prime::EDLINE), static_cast<int>(i) + 1);
        std::string shown = ShownText(s.lines[i], Charset::Cp437);
        if (width > number.size() + 10) shown = WrapLines(shown, width - 1 - number.size());
        for (size_t at = 0; (at = shown.find('\n', at)) != std::string::npos; at += number.size() + 1)
            shown.insert(at + 1, number.size(), ' ');
        out += number + shown + "\n";
    }
    Send(channel, out.empty() ? std::string(TermText(prime::EDEMPTY)) : out);
}

void Help(int channel) { Send(channel, std::string(TermText(prime::EDHEAD)) + TermText(prime::EDHELP)); }

void Finish(int channel, bool saved) {
    auto& open = ChannelAt(channel).editor;
    Session s = std::move(*open);
    open.reset();
    if (saved) {
        std::string joined;
        for (size_t i = 0; i < s.lines.size(); ++i) joined += (i ? "\r" : "") + s.lines[i];
        joined.resize(std::min<size_t>(joined.size(), s.maximum));
        memcpy(s.text, joined.c_str(), joined.size() + 1);
    }
    Send(channel, saved ? (s.lines.size() == 1 ? std::string(TermText(prime::EDSAVED1))
                                               : Format(TermText(prime::EDSAVED), static_cast<int>(s.lines.size())))
                        : std::string(TermText(prime::EDABORT)));
    MakeCurrent(channel, s.module - 1);
    HostStatus = HOST_STATUS_INPUT;
    if (s.completion) s.completion(saved ? 0 : 1);
    if (HostOutputPointer != HostOutputBuffer) HostFlushOutput(channel);
}

// "/X" or "/X n": the command letter (upper case) and the number, -1 when none.
bool Command(const std::string& line, char& letter, int& number) {
    if (line.size() < 2 || line[0] != '/' || line[1] == '/') return false;
    letter = static_cast<char>(toupper(static_cast<unsigned char>(line[1])));
    size_t digits = line.find_first_of("0123456789", 2);
    number = -1;
    if (digits != std::string::npos && line.find_first_not_of(' ', 2) == digits)
        number = atoi(line.c_str() + digits);
    return true;
}

}  // namespace

bool Editing(int channel) { return ValidChannel(channel) && ChannelAt(channel).editor; }

bool EditorLine(int channel, std::string_view input) {
    if (!Editing(channel)) return false;
    Session& s = *ChannelAt(channel).editor;
    std::string line(input);
    MakeCurrent(channel);  // texts in his language
    char letter = 0;
    int n = -1;
    if (line == "/") {
        Help(channel);
    } else if (Command(line, letter, n)) {
        bool known = true;
        switch (letter) {
        case 'S': Finish(channel, true); return true;
        case 'A': Finish(channel, false); return true;
        case 'L': List(channel, s); break;
        case 'C':
            s.lines.clear();
            s.at = 0;
            Send(channel, TermText(prime::EDCLEAR));
            break;
        case 'D':
            if (n >= 1 && static_cast<size_t>(n) <= s.lines.size()) {
                s.lines.erase(s.lines.begin() + (n - 1));
                if (s.at >= static_cast<size_t>(n)) --s.at;
                Send(channel, Format(TermText(prime::EDDELETE), n));
            } else {
                Send(channel, Format(TermText(prime::EDNOLINE), n < 0 ? 0 : n));
            }
            break;
        case 'I':
            if (n < 0) s.at = s.lines.size();
            else if (n >= 1 && static_cast<size_t>(n) <= s.lines.size() + 1) s.at = static_cast<size_t>(n - 1);
            else Send(channel, Format(TermText(prime::EDNOLINE), n));
            break;
        default: known = false;
        }
        if (!known) Help(channel);
    } else {
        if (line.size() >= 2 && line[0] == '/' && line[1] == '/') line.erase(0, 1);  // a line that begins with "/"
        std::vector<std::string> after = s.lines;
        after.insert(after.begin() + static_cast<std::ptrdiff_t>(s.at), line);
        if (Length(after) > s.maximum) {
            Send(channel, Format(TermText(prime::EDFULL), static_cast<int>(s.maximum)));
        } else {
            s.lines = std::move(after);
            ++s.at;
        }
    }
    Prompt(channel, s);
    return true;
}

void ResetEditor() {
    for (int i = 0; i < HostChannelCount; ++i) ChannelAt(i).editor.reset();
}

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
        // Lines end with a CR; a text written elsewhere may use CR LF or LF.
        std::string current(text, strnlen(text, maximum));
        std::string line;
        for (size_t i = 0; i < current.size(); ++i) {
            char ch = current[i];
            if (ch == '\r' || ch == '\n') {
                if (ch == '\r' && i + 1 < current.size() && current[i + 1] == '\n') ++i;
                s.lines.push_back(line);
                line.clear();
            } else {
                line += ch;
            }
        }
        if (!line.empty() || (!current.empty() && s.lines.empty())) s.lines.push_back(line);
    }
    s.at = s.lines.size();
    // The caller is with the editor now; the completion brings him back.
    c.user.moduleState = 0;
    // What the dialogue had printed goes out before the editor's help.
    if (HostOutputPointer != HostOutputBuffer) HostFlushOutput(channel);
    tessera::Help(channel);
    if (!s.lines.empty()) tessera::List(channel, s);
    tessera::Prompt(channel, s);
    c.editor = std::move(s);
}
