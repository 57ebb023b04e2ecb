#include <tessera/menu.hpp>

#include <host/host.h>
#include <tessera/session.hpp>
#include <tessera/terminal_texts.hpp>

#include <cstdarg>
#include <cstdio>
#include <map>

namespace tessera {
namespace {

enum class Step { Main, PageWhom, PageText };

struct MenuState {
    Step step = Step::Main;
    std::string pageTarget;
};

std::map<int, MenuState> g_state;
MenuHooks g_hooks;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return std::string(s.substr(b, e - b));
}

void Send(int channel, const std::string& text) {
    if (!ValidChannel(channel)) return;
    Channel& c = ChannelAt(channel);
    if (c.sink && !text.empty()) c.sink(text);
}

void Prompt(int channel) { Send(channel, TermText(kTextMenuPrompt)); }

std::string MenuText() {
    std::string out = TermText(kTextMenuHead);
    auto& modules = Modules();
    for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i].descriptor)
            out += Format(TermText(kTextMenuModule), static_cast<int>(i) + 1, modules[i].descriptor->name);
    out += TermText(kTextMenuFoot);
    return out;
}

// A module by number or by name (whole or an unambiguous beginning).
int ChosenModule(const std::string& choice) {
    auto& modules = Modules();
    if (!choice.empty() && choice.find_first_not_of("0123456789") == std::string::npos && choice.size() < 4) {
        int n = std::stoi(choice);
        if (n >= 1 && static_cast<size_t>(n) <= modules.size() && modules[n - 1].descriptor) return n;
        return 0;
    }
    if (int exact = ModuleNumber(choice)) return exact;
    int found = 0;
    for (size_t i = 0; i < modules.size(); ++i) {
        if (!modules[i].descriptor) continue;
        if (choice.size() >= 2 && HostStartsWith(modules[i].descriptor->name, choice.c_str())) {
            if (found) return 0;
            found = static_cast<int>(i) + 1;
        }
    }
    return found;
}

int ChannelOfUser(std::string_view userId) {
    std::string id(userId);
    for (int i = 0; i < HostChannelCount; ++i) {
        const Channel& c = ChannelAt(i);
        if (c.online && HostSameText(c.account.record.userId, id.c_str())) return i;
    }
    return -1;
}

void Logoff(int channel) {
    g_state.erase(channel);
    if (g_hooks.logoff) g_hooks.logoff(channel);
    else LogoffRound(channel);
}

void SendPage(int channel, const std::string& target, const std::string& text) {
    switch (PageCaller(channel, target, text)) {
    case PageResult::Sent: Send(channel, Format(TermText(kTextPageSent), target.c_str())); break;
    case PageResult::NotOnline: Send(channel, Format(TermText(kTextPageNotOnline), target.c_str())); break;
    case PageResult::Self: Send(channel, TermText(kTextPageSelf)); break;
    }
}

void OnMenuLine(int channel, std::string_view raw) {
    // The session hands over the parsed line (words ended by NULs): the
    // menu wants it whole.
    if (raw.data() == HostInputLine) {
        HostRestoreInput();
        raw = HostInputLine;
    }
    MenuState& st = g_state[channel];
    std::string line = Trim(raw);
    switch (st.step) {
    case Step::PageWhom:
        if (line.empty()) break;
        st.pageTarget = line;
        st.step = Step::PageText;
        Send(channel, TermText(kTextPageText));
        return;
    case Step::PageText:
        st.step = Step::Main;
        if (!line.empty()) SendPage(channel, st.pageTarget, line);
        Prompt(channel);
        return;
    case Step::Main:
        break;
    }
    st.step = Step::Main;
    if (line.empty() || line == "?") {
        ShowHostMenu(channel);
        return;
    }
    std::string word = line.substr(0, line.find(' '));
    std::string rest = Trim(line.substr(word.size()));
    if (HostSameText(word.c_str(), "P") || HostSameText(word.c_str(), "PAGE")) {
        // "P", "P user" or "P user text".
        if (rest.empty()) {
            st.step = Step::PageWhom;
            Send(channel, TermText(kTextPageWhom));
            return;
        }
        std::string target = rest.substr(0, rest.find(' '));
        std::string text = Trim(rest.substr(target.size()));
        if (text.empty()) {
            st.pageTarget = target;
            st.step = Step::PageText;
            Send(channel, TermText(kTextPageText));
            return;
        }
        SendPage(channel, target, text);
        Prompt(channel);
        return;
    }
    if (HostSameText(word.c_str(), "W") || HostSameText(word.c_str(), "WHO")) {
        Send(channel, WhoText());
        Prompt(channel);
        return;
    }
    if (HostSameText(word.c_str(), "G") || HostSameText(word.c_str(), "BYE") || HostSameText(word.c_str(), "LOGOFF") ||
        HostSameText(word.c_str(), "OFF")) {
        Logoff(channel);
        return;
    }
    if (int module = ChosenModule(line)) {
        EnterModule(channel, module);
        return;
    }
    Send(channel, Format(TermText(kTextUnknownChoice), line.c_str()));
    Prompt(channel);
}

}  // namespace

void InstallHostMenu(MenuHooks hooks) {
    g_hooks = std::move(hooks);
    g_state.clear();
    SetMenuHandler(OnMenuLine);
}

void ShowHostMenu(int channel) {
    g_state[channel] = MenuState{};
    Send(channel, MenuText());
    Prompt(channel);
}

void ResetHostMenu(int channel) { g_state.erase(channel); }

std::vector<OnlineCaller> WhoIsOnline() {
    std::vector<OnlineCaller> out;
    auto& modules = Modules();
    for (int i = 0; i < HostChannelCount; ++i) {
        const Channel& c = ChannelAt(i);
        if (!c.online) continue;
        std::string where;
        if (c.roundModule >= 0) where = TermText(c.roundKind == SUPLOF ? kTextWhereLogoff : kTextWhereLogon);
        else if (c.user.moduleState > 0 && c.user.moduleState <= modules.size() && modules[c.user.moduleState - 1].descriptor)
            where = modules[c.user.moduleState - 1].descriptor->name;
        else where = TermText(kTextWhereMenu);
        out.push_back({i, c.account.record.userId, where});
    }
    return out;
}

std::string WhoText() {
    std::string out = TermText(kTextWhoHead);
    for (auto& w : WhoIsOnline()) out += Format(TermText(kTextWhoLine), w.channel, w.userId.c_str(), w.where.c_str());
    return out;
}

PageResult PageCaller(int from, std::string_view userId, std::string_view text) {
    int target = ChannelOfUser(userId);
    if (target < 0) return PageResult::NotOnline;
    if (target == from) return PageResult::Self;
    Channel& sender = ChannelAt(from);
    Channel& other = ChannelAt(target);
    std::string message = Format(TermText(kTextPageFrom), sender.account.record.userId, std::string(text).c_str());

    // The output buffer may hold the sender's own pending output: keep it.
    std::string held(HostOutputBuffer, static_cast<size_t>(HostOutputPointer - HostOutputBuffer));
    HostClearOutput();
    HostPrint("%s", message.c_str());

    bool delivered = false;
    auto& modules = Modules();
    int m = other.user.moduleState;
    if (other.roundModule < 0 && m > 0 && static_cast<size_t>(m) <= modules.size() && modules[m - 1].descriptor &&
        modules[m - 1].descriptor->inject) {
        // The module's inject routine runs as an event of the sender's, with
        // the receiver in HostOtherUser, as the host does for any injection.
        int savedChannel = HostCurrentChannel;
        HostUser* savedUser = HostCurrentUser;
        HostAccount* savedAccount = HostCurrentAccount;
        void* savedArea = HostChannelArea;
        HostCurrentChannel = from;
        HostCurrentUser = &sender.user;
        HostCurrentAccount = &sender.account.record;
        HostChannelArea = static_cast<size_t>(m - 1) < sender.areas.size() && !sender.areas[m - 1].empty()
                              ? sender.areas[m - 1].data()
                              : nullptr;
        HostOtherUser = target;
        delivered = modules[m - 1].descriptor->inject() != 0;
        HostCurrentChannel = savedChannel;
        HostCurrentUser = savedUser;
        HostCurrentAccount = savedAccount;
        HostChannelArea = savedArea;
    }
    if (!delivered) ChannelSendText(target, message.c_str());
    HostClearOutput();
    if (!held.empty()) HostPrint("%s", held.c_str());
    DeliverQueued();
    return PageResult::Sent;
}

}  // namespace tessera
