/*
 * Runs the text menu a caller works in, one input line at a time. InstallHostMenu registers
 * OnMenuLine, which reads each line by the step in the channel's MenuState: as the answer to an
 * open question about a page, mail or settings, or as a new command. During a file transfer or
 * while the line editor is open the menu ignores lines, until a callback moves the step on. Paging
 * and the who list work on the shared channel table and reach beyond it only through the installed
 * hooks.
 */
#include <tessera/text.hpp>
#include <tessera/menu.hpp>

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/messages.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <tessera/terminal_texts.hpp>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>

namespace tessera {
namespace {

using Step = MenuStep;

constexpr unsigned kMailTextLimit = 8000;
// Shared by all channels. A hook may be empty, so each use tests it first and falls back to what
// this host can do alone.
MenuHooks g_hooks;

// Null for a channel out of range or one whose menu was reset. Callbacks that run later look the
// state up again through this instead of keeping a reference, since ResetHostMenu may have
// destroyed it meanwhile.
MenuState* MenuOf(int channel) {
    if (!ValidChannel(channel)) return nullptr;
    auto& menu = ChannelAt(channel).menu;
    return menu ? &*menu : nullptr;
}

// Output for a bad channel, a channel without a sink or an empty text is dropped silently.
void Send(int channel, const std::string& text) {
    if (!ValidChannel(channel)) return;
    Channel& c = ChannelAt(channel);
    if (c.sink && !text.empty()) c.sink(text);
}

void Prompt(int channel) { Send(channel, TermText(kTextMenuPrompt)); }

// A module's number is its place in the table plus one. A slot without a descriptor is left out
// but still counted: with slots 0 and 2 filled, the menu shows 1 and 3. ChosenModule reads the
// same numbers back.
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
    // One to three digits are a number and never a name: "007" picks module 7, and a number
    // without a module gives 0 at once. The length limit also keeps std::stoi in range.
    if (!choice.empty() && choice.find_first_not_of("0123456789") == std::string::npos && choice.size() < 4) {
        int n = std::stoi(choice);
        if (n >= 1 && static_cast<size_t>(n) <= modules.size() && modules[n - 1].descriptor) return n;
        return 0;
    }
    // Tried before the search by beginning, so a name that ModuleNumber knows is not refused
    // because other names begin with it too.
    if (int exact = ModuleNumber(choice)) return exact;
    int found = 0;
    for (size_t i = 0; i < modules.size(); ++i) {
        if (!modules[i].descriptor) continue;
        // One letter is too short to count as a beginning. A second match makes the choice
        // ambiguous and gives 0, not the first match.
        if (choice.size() >= 2 && HostStartsWith(modules[i].descriptor->name, choice.c_str())) {
            if (found) return 0;
            found = static_cast<int>(i) + 1;
        }
    }
    return found;
}

// Returns the first online channel that matches, or -1. The copy is needed because a string_view
// need not end in a NUL, while HostSameText takes C strings.
int ChannelOfUser(std::string_view userId) {
    std::string id(userId);
    for (int i = 0; i < HostChannelCount; ++i) {
        const Channel& c = ChannelAt(i);
        if (c.online && HostSameText(c.account.record.userId, id.c_str())) return i;
    }
    return -1;
}

// The menu state goes first, so a transfer that ends later finds no menu and sends no prompt. The
// hook, when set, replaces LogoffRound.
void Logoff(int channel) {
    ResetHostMenu(channel);
    if (g_hooks.logoff) g_hooks.logoff(channel);
    else LogoffRound(channel);
}

// The channels of this host come first; the remote hook is asked only when the target is not
// online here. A name it returns turns the result into Sent and replaces the typed name in the
// confirmation.
void SendPage(int channel, const std::string& target, const std::string& text) {
    // Named as he is known, not as the sender happened to type him.
    int to = ChannelOfUser(target);
    std::string id = to >= 0 ? std::string(ChannelAt(to).account.record.userId) : target;
    PageResult result = PageCaller(channel, target, text);
    if (result == PageResult::NotOnline && g_hooks.remotePage) {
        if (auto elsewhere = g_hooks.remotePage(channel, target, text)) {
            result = PageResult::Sent;
            id = *elsewhere;
        }
    }
    switch (result) {
    case PageResult::Sent: Send(channel, Format(TermText(kTextPageSent), ShownFor(channel, id).c_str())); break;
    case PageResult::NotOnline: Send(channel, Format(TermText(kTextPageNotOnline), target.c_str())); break;
    case PageResult::Self: Send(channel, TermText(kTextPageSelf)); break;
    }
}

// ---- the mailbox ------------------------------------------------------------

const char* UserOf(int channel) { return ChannelAt(channel).account.record.userId; }

void MailboxPrompt(int channel) { Send(channel, TermText(prime::MBOXPRMT)); }

// A mail store that fails is logged and the caller told so, not told that
// his mailbox is empty or that his mail is not there.
void MailStoreFailed(int channel, const base::Status& status) {
    Log("mailbox of " + std::string(UserOf(channel)) + ": " + status.message());
    Send(channel, TermText(prime::MBOXFAIL));
}

// After a deletion both None and Failed end the mailbox; on entry from the menu only Failed does.
enum class Listed { Some, None, Failed };

// Lists his mail, or says that there is none or that it cannot be read.
Listed ListMailbox(int channel, MenuState& st) {
    // Fills st.mail with the ids in the order shown, so a number n typed later means st.mail[n -
    // 1]. The old list is cleared even when the store fails, so that its numbers no longer lead to
    // any mail.
    auto listed = MailFor(UserOf(channel));
    st.mail.clear();
    if (!listed) {
        MailStoreFailed(channel, listed.status());
        return Listed::Failed;
    }
    const std::vector<StoredMail>& mail = *listed;
    if (mail.empty()) {
        Send(channel, TermText(prime::MBOXNONE));
        return Listed::None;
    }
    std::string out = Format(TermText(prime::MBOXHEAD), static_cast<int>(mail.size()));
    for (size_t i = 0; i < mail.size(); ++i) {
        st.mail.push_back(mail[i].id);
        out += Format(TermText(prime::MBOXLINE), static_cast<int>(i) + 1, ShownFor(channel, mail[i].from).c_str(),
                      ShownFor(channel, mail[i].subject).c_str());
    }
    Send(channel, out);
    return Listed::Some;
}

// The mail of that number in the list, when it is still his: NotFound when
// it is not (a wrong number, deleted meanwhile), IOError when the store fails.
base::Result<StoredMail> MailNumber(int channel, const MenuState& st, int number) {
    // With three mails listed, 3 reads st.mail[2] and 4 is NotFound. So is 0, which OnMailboxLine
    // passes for input that is not a number.
    if (number < 1 || static_cast<size_t>(number) > st.mail.size()) return base::Status::NotFound("no such number");
    auto m = MailById(st.mail[static_cast<size_t>(number) - 1]);
    // The list holds only ids, so the mail is fetched anew and its receiver compared with this
    // user. A store error passes through in m, which lets the caller tell it from NotFound.
    if (m && !HostSameText(m->to.c_str(), UserOf(channel))) return base::Status::NotFound("not his mail");
    return m;
}

// The store keeps UTC as "YYYY-MM-DD HH:MM:SS"; callers read the board's
// local MM/DD/YY and HH:MM:SS, as beside every article.
void MailDate(const std::string& created, std::string& date, std::string& time) {
    std::tm t{};
    // Without all six numbers the stored text is shown whole as the date, and the time stays
    // empty.
    if (sscanf(created.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec) != 6) {
        date = created;
        time.clear();
        return;
    }
    // A tm counts years from 1900 and months from 0, so 2024 becomes 124 and March becomes 2.
    // timegm then reads the fields as UTC; mktime would take them for local time and be off by the
    // zone's offset.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    time_t when = timegm(&t);
    std::tm local{};
    localtime_r(&when, &local);
    char d[16], h[16];
    strftime(d, sizeof d, "%m/%d/%y", &local);
    strftime(h, sizeof h, "%H:%M:%S", &local);
    date = d;
    time = h;
}

// number is the place in the list, not the mail's id; the attachment line carries it because A
// takes the same number.
void ShowMail(int channel, int number, const StoredMail& m) {
    std::string date, time;
    MailDate(m.created, date, time);
    // The text keeps its own line breaks (single CRs); the terminal shows them.
    std::string out = Format(TermText(prime::MBOXMSG), ShownFor(channel, m.from).c_str(), date.c_str(), time.c_str(),
                             ShownFor(channel, m.subject).c_str(), ShownFor(channel, m.text).c_str());
    if (!m.attachmentName.empty())
        out += Format(TermText(prime::MBOXATT), ShownFor(channel, m.attachmentName).c_str(),
                      static_cast<long>(m.attachment.size()), number);
    Send(channel, out);
    // He has read it all the same; the mark comes again when he reads it again.
    if (base::Status marked = MarkMailRead(m.id); !marked.ok())
        Log("mailbox of " + std::string(UserOf(channel)) + ": " + marked.message());
}

// Leaves the step at MailTransfer while a transfer is under way. With no attachment, or when
// staging or starting fails, the step is Mailbox on return, and OnMailboxLine sends the prompt.
void DownloadAttachment(int channel, MenuState& st, int number, const StoredMail& m) {
    if (m.attachmentName.empty()) {
        Send(channel, Format(TermText(prime::MBOXNOAT), number));
        return;
    }
    // The copy stored with the mail goes out from a private file, removed
    // once the transfer is over whatever its end.
    auto made = MakePrivateDirectory();
    std::string error = made ? std::string() : made.status().message();
    std::filesystem::path dir = made ? *made : std::filesystem::path();
    // The staged file has a fixed name; the attachment's own name is handed to HostSendFile
    // separately.
    std::filesystem::path file = dir / "attachment";
    bool written = false;
    if (!dir.empty()) {
        FILE* f = fopen(file.c_str(), "wb");
        if (f) {
            written = fwrite(m.attachment.data(), 1, m.attachment.size(), f) == m.attachment.size();
            // fclose writes out what is still buffered, so a full disk may show only here. It
            // stands left of the && so that the file is closed even after a short write.
            written = fclose(f) == 0 && written;
        }
    }
    // Holds its own copy of the path because it may run after this function has returned. Running
    // it twice does no harm, and the error_code form reports file system errors without throwing.
    auto cleanUp = [dir] {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    };
    if (!written) {
        Log("mailbox of " + std::string(UserOf(channel)) + ": cannot stage the attachment " + m.attachmentName +
            (error.empty() ? "" : ": " + error));
        cleanUp();
        Send(channel, Format(TermText(prime::XFERFAIL), ShownFor(channel, m.attachmentName).c_str()));
        return;
    }
    // Set before the start, because the callback acts only on this step. Set afterwards, an early
    // callback would be ignored and the step would then stay at MailTransfer.
    st.step = Step::MailTransfer;
    base::Status started = HostSendFile(channel, file.string(), m.attachmentName, [channel, cleanUp](const TransferOutcome&) {
        cleanUp();
        MenuState* menu = MenuOf(channel);
        // The file is removed in any case, but the prompt goes out only if he is still waiting for
        // a transfer, not when his menu was reset meanwhile.
        if (!menu || menu->step != Step::MailTransfer) return;
        menu->step = Step::Mailbox;
        MailboxPrompt(channel);
    });
    if (!started.ok()) {
        Log("mailbox of " + std::string(UserOf(channel)) + ": " + started.message());
        cleanUp();
        st.step = Step::Mailbox;
        Send(channel, Format(TermText(prime::XFERFAIL), ShownFor(channel, m.attachmentName).c_str()));
    }
}

// ---- writing a mail: the receiver, the subject, then the line editor ---------

int MailEdited(int abandoned) {
    // The editor passes only whether the text was abandoned, so the writer is taken from
    // HostCurrentChannel, which must be his channel at this point.
    int channel = HostCurrentChannel;
    if (!ValidChannel(channel)) return 0;
    auto& draft = ChannelAt(channel).mailDraft;
    MenuState* menu = MenuOf(channel);
    // There is nothing to send when the menu was reset while he was writing, for instance; the
    // buffer is released all the same.
    if (!draft || !menu || menu->step != Step::MailText) {
        draft.reset();
        return 0;
    }
    MenuState& st = *menu;
    st.step = Step::Mailbox;
    if (abandoned) {
        Send(channel, TermText(prime::MAILNOT));
    } else {
        // The header of the host's mail service: sender, receiver, subject.
        char header[669] = {};
        // The fields lie end to end: 18 + 256 = 274, 274 + 256 = 530, and 530 + 51 = 581, within
        // the 669 bytes. The 51 fits the 50 characters that OnMailSubjectLine lets through and a
        // NUL.
        HostCopyBounded(header + 18, UserOf(channel), 256);
        HostCopyBounded(header + 274, st.mailTo.c_str(), 256);
        HostCopyBounded(header + 530, st.mailSubject.c_str(), 51);
        if (MailSendNow(header, draft.get(), nullptr)) {
            Log("mail from " + std::string(UserOf(channel)) + " to " + st.mailTo);
            Send(channel, Format(TermText(prime::MAILSENT), st.mailTo.c_str()));
        } else {
            Send(channel, TermText(prime::MAILNOT));
        }
    }
    draft.reset();
    MailboxPrompt(channel);
    return 0;
}

// An empty line gives up the mail. An unknown receiver leaves the step as it is, so the next line
// is again taken as a name.
void OnMailToLine(int channel, MenuState& st, const std::string& line) {
    if (line.empty()) {
        st.step = Step::Mailbox;
        MailboxPrompt(channel);
        return;
    }
    const Account* to = FindAccount(line);
    if (!to) {
        Send(channel, Format(TermText(prime::MAILNOID), line.c_str()));
        Send(channel, TermText(prime::MAILTO));
        return;
    }
    st.mailTo = to->record.userId;  // as the account spells it
    st.step = Step::MailSubject;
    Send(channel, TermText(prime::MAILSUBJ));
}

// A subject of 50 bytes passes; 51 are refused and the question is repeated in the same step. A
// good one opens the editor, and MailEdited carries on from there.
void OnMailSubjectLine(int channel, MenuState& st, const std::string& line) {
    if (line.empty()) {
        st.step = Step::Mailbox;
        Send(channel, TermText(prime::MAILNOT));
        MailboxPrompt(channel);
        return;
    }
    if (line.size() > 50) {
        Send(channel, Format(TermText(prime::MAILLONG), static_cast<int>(line.size())));
        Send(channel, TermText(prime::MAILSUBJ));
        return;
    }
    st.mailSubject = line;
    st.step = Step::MailText;
    auto& draft = ChannelAt(channel).mailDraft;
    // The channel owns the buffer because it must outlive this call until MailEdited runs.
    // make_unique zeroes it, so it starts as an empty text; the extra byte is for the NUL.
    draft = std::make_unique<char[]>(kMailTextLimit + 1);
    // Neither HostEditorHook nor MailEdited takes a channel, so the writer's is made current
    // first.
    MakeCurrent(channel);
    HostEditorHook(draft.get(), kMailTextLimit, MailEdited, 8);
}

// A line at the mailbox prompt: a number reads, "D n" deletes, "A n"
// downloads the attachment, "W" writes a mail, an empty line leaves.
void OnMailboxLine(int channel, MenuState& st, const std::string& line) {
    if (line.empty()) {
        st.step = Step::Main;
        Prompt(channel);
        return;
    }
    if (HostSameText(line.c_str(), "W")) {
        st.step = Step::MailTo;
        Send(channel, TermText(prime::MAILTO));
        return;
    }
    char first = static_cast<char>(toupper(static_cast<unsigned char>(line[0])));
    // The letter is cut off before the digits are read, so "D 3" and "d3" both mean mail 3.
    // Anything but one to five digits becomes 0, and five digits still fit std::stoi.
    bool command = first == 'D' || first == 'A';
    std::string digits = Trim(command ? line.substr(1) : line);
    int number = !digits.empty() && digits.size() < 6 && digits.find_first_not_of("0123456789") == std::string::npos
                     ? std::stoi(digits)
                     : 0;
    auto m = MailNumber(channel, st, number);
    if (!m && !m.status().IsNotFound()) {
        MailStoreFailed(channel, m.status());
    } else if (!m) {
        Send(channel, Format(TermText(kTextUnknownChoice), line.c_str()));
    } else if (first == 'D') {
        // NotFound counts as done: the mail went away between the lookup and the deletion.
        if (base::Status deleted = DeleteMail(m->id); !deleted.ok() && !deleted.IsNotFound()) {
            MailStoreFailed(channel, deleted);
            Prompt(channel);
            return;
        }
        Send(channel, Format(TermText(prime::MBOXDEL), number));
        // The list is sent again because the numbers move up: with 2 of 3 deleted, the old 3
        // becomes 2. With no list to show he returns to the main menu.
        if (ListMailbox(channel, st) != Listed::Some) {
            st.step = Step::Main;
            Prompt(channel);
            return;
        }
    } else if (first == 'A') {
        DownloadAttachment(channel, st, number, *m);
        // The transfer's callback sends the prompt when it is over; sent here, it would land in
        // the middle of the transfer.
        if (st.step == Step::MailTransfer) return;
    } else {
        ShowMail(channel, number, *m);
    }
    MailboxPrompt(channel);
}

// ---- his terminal settings -------------------------------------------------

constexpr int kFewestLines = 5;
// The largest count that the line bits of the flags can hold, so an accepted number cannot spill
// into other flags when it is shifted into place.
constexpr int kMostLines = static_cast<int>(HOST_USER_LINES_MASK >> HOST_USER_LINES_SHIFT);

uint32_t TerminalFlagsOf(int channel) { return ChannelAt(channel).user.flags & kTerminalFlags; }

// A count comes from the hook, from his own setting, from both or from neither, and each case has
// its own text; 0 counts as absent.
void ShowSettings(int channel) {
    uint32_t flags = TerminalFlagsOf(channel);
    int own = static_cast<int>((flags & HOST_USER_LINES_MASK) >> HOST_USER_LINES_SHIFT);
    int reported = g_hooks.reportedLines ? g_hooks.reportedLines(channel) : 0;
    std::string lines;
    if (reported > 0 && own > 0) lines = Format(TermText(prime::SETLNBTH), reported, own);
    else if (reported > 0) lines = Format(TermText(prime::SETLNTRM), reported);
    else if (own > 0) lines = Format(TermText(prime::SETLNOWN), own);
    else lines = TermText(prime::SETLNDEF);
    std::string charset = TermText((flags & HOST_USER_CP437) ? prime::SETCP437 : prime::SETUTF8);
    std::string paging = TermText((flags & HOST_USER_NO_PAGING) ? prime::SETPGOFF : prime::SETPGON);
    Send(channel, Format(TermText(prime::SETHEAD), charset.c_str(), paging.c_str(), lines.c_str()));
}

void SettingsPrompt(int channel) { Send(channel, TermText(prime::SETPRMT)); }

// Backs out one level: from a question to the settings, from the settings to the menu.
bool Leaves(const std::string& line) { return line.empty() || HostSameText(line.c_str(), "X"); }

bool IsOneOf(const std::string& line, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (HostSameText(line.c_str(), w)) return true;
    return false;
}

// Stores the settings and puts them to work; he sees the outcome and his
// settings as they now stand.
void ChangeSettings(int channel, MenuState& st, uint32_t flags) {
    // flags is the complete new set of terminal flags, not a change to it. An unchanged set skips
    // both the store and the saved message.
    st.step = Step::Settings;
    flags &= kTerminalFlags;
    if (flags != TerminalFlagsOf(channel)) {
        // Without a hook the change counts as stored and lives only in the channel's copies.
        // Storing comes before those copies, so a failure leaves the old settings in force.
        base::Status stored = g_hooks.terminal ? g_hooks.terminal(channel, flags) : base::Status::Ok();
        if (!stored.ok()) {
            Log("settings of " + std::string(UserOf(channel)) + ": " + stored.message());
            Send(channel, TermText(prime::SETFAIL));
            SettingsPrompt(channel);
            return;
        }
        Channel& c = ChannelAt(channel);
        // Clearing the terminal bits before adding the new ones lets a setting be turned off, and
        // the bits outside kTerminalFlags keep their values.
        c.user.flags = (c.user.flags & ~kTerminalFlags) | flags;
        c.account.record.accountFlags = (c.account.record.accountFlags & ~kTerminalFlags) | flags;
        Send(channel, TermText(prime::SETSAVED));
    }
    ShowSettings(channel);
    SettingsPrompt(channel);
}

// Letters depend on the step: C at Settings asks for the character set, at SetCharset it picks
// CP437. A wrong answer repeats the question; break leads to the common way back at the end.
void OnSettingsLine(int channel, MenuState& st, const std::string& line) {
    uint32_t flags = TerminalFlagsOf(channel);
    switch (st.step) {
    case Step::Settings:
        if (Leaves(line)) {
            st.step = Step::Main;
            Prompt(channel);
        } else if (HostSameText(line.c_str(), "C")) {
            st.step = Step::SetCharset;
            Send(channel, TermText(prime::SETCHAR));
        } else if (HostSameText(line.c_str(), "P")) {
            st.step = Step::SetPaging;
            Send(channel, TermText(prime::SETPAGE));
        } else if (HostSameText(line.c_str(), "L")) {
            st.step = Step::SetLines;
            Send(channel, TermText(prime::SETLINES));
        } else {
            Send(channel, Format(TermText(kTextUnknownChoice), ShownFor(channel, line).c_str()));
            SettingsPrompt(channel);
        }
        return;
    case Step::SetCharset:
        if (Leaves(line)) break;
        if (IsOneOf(line, {"U", "UTF-8", "UTF8"})) return ChangeSettings(channel, st, flags & ~HOST_USER_CP437);
        if (IsOneOf(line, {"C", "CP437", "437"})) return ChangeSettings(channel, st, flags | HOST_USER_CP437);
        Send(channel, TermText(prime::SETCHBAD));
        Send(channel, TermText(prime::SETCHAR));
        return;
    case Step::SetPaging:
        if (Leaves(line)) break;
        if (IsOneOf(line, {"Y", "YES", "ON"})) return ChangeSettings(channel, st, flags & ~HOST_USER_NO_PAGING);
        if (IsOneOf(line, {"N", "NO", "OFF"})) return ChangeSettings(channel, st, flags | HOST_USER_NO_PAGING);
        Send(channel, TermText(prime::SETPGBAD));
        Send(channel, TermText(prime::SETPAGE));
        return;
    case Step::SetLines: {
        if (Leaves(line)) break;
        int lines = -1;
        // -1 stands for no number and fails the test below, as does 3, being under 5. 0 passes and
        // clears his own count. Leaves has already taken the empty line, so std::stoi has a digit
        // to read.
        if (line.size() <= 3 && line.find_first_not_of("0123456789") == std::string::npos) lines = std::stoi(line);
        if (lines != 0 && (lines < kFewestLines || lines > kMostLines)) {
            Send(channel, TermText(prime::SETLNBAD));
            Send(channel, TermText(prime::SETLINES));
            return;
        }
        return ChangeSettings(channel, st, (flags & ~HOST_USER_LINES_MASK) |
                                               (static_cast<uint32_t>(lines) << HOST_USER_LINES_SHIFT));
    }
    default:
        return;
    }
    // X or an empty answer: nothing changes.
    st.step = Step::Settings;
    SettingsPrompt(channel);
}

// Open questions come first, then the command words, then the modules. A command word therefore
// wins over a module of the same name, which can still be chosen by its number.
void OnMenuLine(int channel, std::string_view raw) {
    // The session hands over the parsed line (words ended by NULs): the
    // menu wants it whole.
    if (raw.data() == HostInputLine) {
        HostRestoreInput();
        raw = HostInputLine;
    }
    if (!ValidChannel(channel)) return;
    auto& menu = ChannelAt(channel).menu;
    // After ResetHostMenu a channel has no state; its next line creates a new one here.
    if (!menu) menu.emplace();
    MenuState& st = *menu;
    std::string line = Trim(raw);
    switch (st.step) {
    case Step::PageWhom:
        // An empty answer leaves the switch and ends in the menu display below, which drops the
        // page.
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
    case Step::Mailbox:
        OnMailboxLine(channel, st, line);
        return;
    case Step::MailTransfer:
    case Step::MailText:
        return;  // the transfer or the editor has his lines
    case Step::MailTo:
        OnMailToLine(channel, st, line);
        return;
    case Step::MailSubject:
        OnMailSubjectLine(channel, st, line);
        return;
    case Step::Settings:
    case Step::SetCharset:
    case Step::SetPaging:
    case Step::SetLines:
        OnSettingsLine(channel, st, line);
        return;
    case Step::Main:
        break;
    }
    st.step = Step::Main;
    if (line.empty() || line == "?") {
        ShowHostMenu(channel);
        return;
    }
    // "P bob see you" gives the word "P" and the rest "bob see you", then the target "bob" and the
    // text "see you". A name with a space needs the PageWhom question, which keeps the whole line.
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
    if (HostSameText(word.c_str(), "M") || HostSameText(word.c_str(), "MAIL")) {
        // An empty mailbox is still where he writes one; one that cannot be
        // read leaves him at the menu.
        if (ListMailbox(channel, st) == Listed::Failed) {
            Prompt(channel);
            return;
        }
        st.step = Step::Mailbox;
        MailboxPrompt(channel);
        return;
    }
    if (HostSameText(word.c_str(), "W") || HostSameText(word.c_str(), "WHO")) {
        std::string others = g_hooks.whoElsewhere ? g_hooks.whoElsewhere() : std::string();
        Send(channel, ShownFor(channel, WhoText() + others));  // user IDs of others
        Prompt(channel);
        return;
    }
    if (HostSameText(word.c_str(), "S") || HostSameText(word.c_str(), "SET") || HostSameText(word.c_str(), "SETTINGS")) {
        st.step = Step::Settings;
        ShowSettings(channel);
        SettingsPrompt(channel);
        return;
    }
    if (HostSameText(word.c_str(), "G") || HostSameText(word.c_str(), "BYE") || HostSameText(word.c_str(), "LOGOFF") ||
        HostSameText(word.c_str(), "OFF")) {
        Logoff(channel);
        return;
    }
    // Takes the whole line, not just its first word, so that a module name with spaces can match.
    if (int module = ChosenModule(line)) {
        EnterModule(channel, module);
        return;
    }
    Send(channel, Format(TermText(kTextUnknownChoice), line.c_str()));
    Prompt(channel);
}

}  // namespace

// Hooks and clean menu states are in place before the handler is set, so the first line finds
// both. A second call replaces the hooks and drops the open menus.
void InstallHostMenu(MenuHooks hooks) {
    g_hooks = std::move(hooks);
    for (int i = 0; i < HostChannelCount; ++i) ResetHostMenu(i);
    SetMenuHandler(OnMenuLine);
}

// Starts from a new MenuState, so the mail list, the page target and any question still open are
// forgotten.
void ShowHostMenu(int channel) {
    if (!ValidChannel(channel)) return;
    ChannelAt(channel).menu = MenuState{};
    Send(channel, MenuText());
    Prompt(channel);
}

// Leaves mailDraft alone, as the editor may still hold a pointer to it; MailEdited frees that
// buffer when it finds no menu.
void ResetHostMenu(int channel) {
    if (ValidChannel(channel)) ChannelAt(channel).menu.reset();
}

// A failing store is reported and unread mail announced; with nothing unread he sees nothing. No
// prompt is sent and the step stays as it is.
void AnnounceMail(int channel) {
    if (!ValidChannel(channel) || !ChannelAt(channel).online) return;
    auto unread = HasUnreadMail(ChannelAt(channel).account.record.userId);
    if (!unread) MailStoreFailed(channel, unread.status());
    else if (*unread) Send(channel, TermText(prime::NEWMAIL));
}

std::vector<OnlineCaller> WhoIsOnline() {
    std::vector<OnlineCaller> out;
    auto& modules = Modules();
    for (int i = 0; i < HostChannelCount; ++i) {
        const Channel& c = ChannelAt(i);
        if (!c.online) continue;
        std::string where;
        // A running logon or logoff round comes before moduleState, which counts modules from 1. A
        // state of 0, or one without a descriptor, is shown as the menu.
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

// Takes in a page whose sender has no channel here, so it goes straight to the terminal and not
// through a module's inject routine as in PageCaller. False means the user is not online here and
// nothing was sent.
bool DeliverRemotePage(std::string_view fromId, std::string_view userId, std::string_view text) {
    int target = ChannelOfUser(userId);
    if (target < 0) return false;
    std::string message =
        Format(TermText(kTextPageFrom), ShownFor(target, fromId).c_str(), ShownFor(target, text).c_str());
    ChannelSendText(target, message.c_str());
    DeliverQueued();
    return true;
}

// Offers the message to the module the target is in and otherwise sends it directly; the result is
// Sent either way. from must be a valid channel, because its user and account become the current
// ones during the inject.
PageResult PageCaller(int from, std::string_view userId, std::string_view text) {
    int target = ChannelOfUser(userId);
    if (target < 0) return PageResult::NotOnline;
    if (target == from) return PageResult::Self;
    Channel& sender = ChannelAt(from);
    Channel& other = ChannelAt(target);
    // Both were typed by the sender: they reach the other terminal only as
    // text fit for it.
    std::string message = Format(TermText(kTextPageFrom), ShownFor(target, sender.account.record.userId).c_str(),
                                 ShownFor(target, text).c_str());

    // The output buffer may hold the sender's own pending output: keep it.
    std::string held(HostOutputBuffer, static_cast<size_t>(HostOutputPointer - HostOutputBuffer));
    // inject takes no arguments, so the message is placed in the output buffer before the call.
    // The "%s" keeps percent signs in the typed text from being read as a format.
    HostClearOutput();
    HostPrint("%s", message.c_str());

    bool delivered = false;
    auto& modules = Modules();
    int m = other.user.moduleState;
    // A target in a logon or logoff round is left out, as is a module without an inject routine. m
    // counts from 1, so a state of 2 means modules[1].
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
        // The sender's own area for the target's module, to match the current user set above; null
        // when he has none.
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
    // Zero from inject means the module did not take the message; a target at the menu gets it
    // this way too.
    if (!delivered) ChannelSendText(target, message.c_str());
    HostClearOutput();
    // The sender's pending output goes back into the buffer only after the page has been cleared
    // from it, so the two do not mix.
    if (!held.empty()) HostPrint("%s", held.c_str());
    DeliverQueued();
    return PageResult::Sent;
}

}  // namespace tessera
