// The host's own menu: what a logged-on caller meets outside every module.
// He enters a module by its number or name, reads his mail (and downloads
// an attachment), pages another caller, sees who is on line, sets his
// terminal's character set, paging and screen length, and logs off.  The
// menu is installed as the session's menu handler and runs on the host's
// thread inside an event round.
#pragma once

#include <base/status.hpp>
#include <host/host.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

struct MenuHooks {
    // The caller chose to log off.  Called inside the event round; the front
    // end runs the logoff round once the round has returned.  Unset: the menu
    // runs the logoff round itself.
    std::function<void(int channel)> logoff;
    // He changed his terminal settings (the kTerminalFlags bits of
    // `flags`): they go into his account and to work on his line at once.
    // A failure changes nothing, neither the account nor the line; the menu
    // then keeps the session's settings too.  Unset: the session's only.
    std::function<base::Status(int channel, uint32_t flags)> terminal;
    // The screen length his terminal reports, 0 when it reports none.
    // Unset: none.
    std::function<int(int channel)> reportedLines;
    // The caller paged is on no channel of this host: another host of the
    // board may hold him.  His ID as stored when the page went; none when
    // he is on line nowhere.  Unset: he is not on line.
    std::function<std::optional<std::string>(int from, const std::string& userId, const std::string& text)> remotePage;
    // The callers of the board's other hosts, for his who list: lines of
    // their own, after this host's.  Unset: none.
    std::function<std::string()> whoElsewhere;
};

// The account flags that are a caller's own terminal settings.
inline constexpr uint32_t kTerminalFlags = HOST_USER_CP437 | HOST_USER_NO_PAGING | HOST_USER_LINES_MASK;

// Installs the menu as the session's menu handler (SetMenuHandler).
void InstallHostMenu(MenuHooks hooks);
// Shows the menu and its prompt; forgets a half-finished page dialogue.
void ShowHostMenu(int channel);
// Forgets the channel's menu state (a new caller on it).
void ResetHostMenu(int channel);
// Tells a caller who has just logged on that unread mail waits for him.
void AnnounceMail(int channel);

struct OnlineCaller {
    int channel;
    std::string userId;
    std::string where;  // module name, or the menu, or logging on/off
};
std::vector<OnlineCaller> WhoIsOnline();
std::string WhoText();

enum class PageResult { Sent, NotOnline, Self };
// Delivers "text" from the caller on `from` to the caller `userId`: through
// the inject routine of the module he is in (HostOtherUser names him and
// the output buffer holds the text), or straight to his terminal when he is
// at the menu, his module has no inject routine or it declined.
PageResult PageCaller(int from, std::string_view userId, std::string_view text);
// A page that came from a caller on another host, to the caller `userId`
// here; false when he is not on line here (any more).
bool DeliverRemotePage(std::string_view fromId, std::string_view userId, std::string_view text);

}  // namespace tessera
