// The terminal main menu and the logon notice.
#include <app/news.hpp>
#include <app/store.hpp>

#include <host/host.h>

#include <cctype>
#include <strand/strand.hpp>
#include <talvo_msg.hpp>

namespace msg = talvo_msg;

namespace {

bool IsEditor() { return HostUserHasKey(EditorKey) || HostUserHasKey("SYSOP"); }

}  // namespace

void MainMenu() {
    bool editor = IsEditor();
    Messages.Print(editor ? msg::EDMENU : msg::MENU, kVersion);
    for (;;) {
        Messages.Print(editor ? msg::EDPROMPT : msg::PROMPT, 0, "(No Article)");
        STWaitInput();
        char command = static_cast<char>(toupper(static_cast<unsigned char>(HostInputLine[0])));
        if (command == 'X') return;
        if (command == '\0') Messages.Print(editor ? msg::EDMENU : msg::MENU, kVersion);
        else Messages.Print(msg::NOCMD);
    }
}

void LogonNotice() {}
