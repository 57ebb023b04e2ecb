/*
 * Runs the host inside the test process, on a temporary directory, with a log sink and a transport
 * that record into the harness's State. A test puts files, classes and accounts in place, calls
 * start(), then drives callers by events and reads back what was captured. Events run through
 * State::guarded; a fatal stop stores its text and jumps back there, and later guarded calls do
 * nothing. The host's sessions, its sinks and the current directory belong to the whole process,
 * so two harnesses alive at once would disturb each other.
 */
#include <tessera/harness.hpp>

#include "harness_state.hpp"

#include <host/host.h>
#include <tessera/core.hpp>
#include <tessera/files.hpp>
#include <tessera/messages.hpp>
#include <tessera/services.hpp>
#include <tessera/session.hpp>
#include <dos/letter_case.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace tessera::test {
namespace detail {
// The jump buffer of the innermost guarded() call now running, null outside one. Each guarded()
// puts the outer value back when it ends, so calls can nest.
sigjmp_buf* g_escape = nullptr;
}  // namespace detail
using detail::g_escape;

using dos::Upper;

// The resets clear what an earlier harness in the same process left behind. The current directory
// is noted here because start() changes it and the destructor has to go back.
Harness::Harness(int channels) : state_(new State) {
    state_->channels = channels;
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/tessera-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a host directory");
    state_->dir = pattern;
    state_->previousDirectory = std::filesystem::current_path();
    ResetCore();
    FreezeTimer(true);
    ResetSessions();
    SetHostDirectory(state_->dir);
    SetChannelCount(channels);
    SetLogSink([s = state_](std::string_view line) { s->log.emplace_back(line); });
    Transport transport;
    transport.send = [s = state_](int channel, std::shared_ptr<const OpenedFile> file, const std::string& name,
                                  TransferDone done) {
        // From the descriptor, as the server's transport sends it.
        std::string contents;
        char buffer[65536];
        ssize_t n = 0;
        // pread takes its own offset and leaves the descriptor's file position alone. `n` outlives
        // the loop so that done() can tell the end of the file (0) from a read error (-1).
        for (off_t at = 0; (n = pread(file->fd(), buffer, sizeof buffer, at)) > 0; at += n)
            contents.append(buffer, static_cast<size_t>(n));
        // Relative to the host directory, so a test can compare the path without knowing the
        // random directory name.
        std::string relative = std::filesystem::relative(file->path(), s->dir).string();
        s->downloads[channel].push_back({name, relative, contents});
        done({n == 0, {}, {}});
    };
    transport.receive = [s = state_](int channel, const std::string&, bool mayNameBoardFile, TransferDone done) {
        // A staged board file goes before a staged upload. Either serves one transfer: its entry
        // is erased before done() runs, and the path is copied first because the erase destroys
        // it.
        if (auto board = s->stagedBoardFiles.find(channel); board != s->stagedBoardFiles.end()) {
            std::string path = board->second;
            s->stagedBoardFiles.erase(board);
            // Only the system operator may name a file on the board.
            done({mayNameBoardFile, {}, mayNameBoardFile ? path : std::string()});
            return;
        }
        auto staged = s->stagedUploads.find(channel);
        // With nothing staged for the channel, the transfer is reported as failed.
        if (staged == s->stagedUploads.end()) {
            done({false, {}, {}});
            return;
        }
        std::string temporary = (s->dir / ("upload-" + std::to_string(channel) + ".tmp")).string();
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before done() hands out its name. Channel 3 writes upload-3.tmp.
        std::ofstream(temporary, std::ios::binary) << staged->second;
        s->stagedUploads.erase(staged);
        done({true, temporary, {}});
    };
    SetTransport(transport);
    // The text is stored before the jump, because the jump does not come back here. Outside a
    // guarded call there is nowhere to jump to, and the handler just returns.
    SetFatalHandler([s = state_](const std::string& text) {
        s->fatal = text;
        if (g_escape) siglongjmp(*g_escape, 1);
    });
}

// shutdown() goes first, while the sinks and the modules are still in place. It may itself end in
// a fatal stop, which is why `fatal` is read again before the modules are closed. The fatal
// handler and the log sink hold state_, so they are removed before it is deleted.
Harness::~Harness() {
    if (state_->started && !state_->shutDown && !state_->fatal) shutdown();
    SetFatalHandler(nullptr);
    SetLogSink(nullptr);
    std::error_code ec;
    std::filesystem::current_path(state_->previousDirectory, ec);
    // Modules stay mapped after a fatal stop: their threads' stacks may
    // still be referenced.  A clean shutdown lets them go.
    if (!state_->fatal)
        for (auto& m : Modules())
            if (m.handle) dlclose(m.handle);
    ResetSessions();
    ResetCore();
    // Setting the variable to any value, even an empty one, keeps the directory for inspection.
    // The error_code form reports a failure without throwing out of the destructor.
    if (!getenv("TESSERA_KEEP_TEST_DIR")) std::filesystem::remove_all(state_->dir, ec);
    delete state_;
}

const std::filesystem::path& Harness::dir() const { return state_->dir; }

// Creates missing parent directories and replaces an existing file. A name that does not resolve
// throws, so a mistake in a test's setup is not passed over.
void Harness::writeFile(std::string_view dosName, std::string_view contents) {
    auto path = ResolveHostPath(dosName);
    if (!path) throw std::runtime_error("path outside the host directory: " + std::string(dosName));
    std::filesystem::create_directories(path->parent_path());
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// nullopt means the name does not resolve or the file cannot be opened; an empty file gives an
// empty string.
std::optional<std::string> Harness::readFile(std::string_view dosName) const {
    auto path = ResolveHostPath(dosName);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Joins the name to the host directory as it stands, without ResolveHostPath, and creates no
// parent directories.
void Harness::copyIn(const std::filesystem::path& source, std::string_view dosName) {
    std::filesystem::copy_file(source, state_->dir / std::string(dosName),
                               std::filesystem::copy_options::overwrite_existing);
}

// The MDF's name is upper-cased, so probe.mdf arrives as PROBE.MDF, while the shared object keeps
// its spelling.
void Harness::installModule(const std::filesystem::path& mdf, const std::filesystem::path& sharedObject) {
    copyIn(mdf, Upper(mdf.filename().string()));
    copyIn(sharedObject, sharedObject.filename().string());
}

// Record fields not set here stay zero, because Account value-initialises its record.
void Harness::addUser(const UserSpec& user) {
    Account a;
    HostCopyBounded(a.record.userId, user.id.c_str(), HOST_USERID_SIZE);
    HostCopyBounded(a.record.className, user.className.c_str(), HOST_CLASSNAME_SIZE);
    HostCopyBounded(a.record.language, user.language.c_str(), sizeof a.record.language);
    a.record.accountFlags = user.flags;
    a.keys = user.keys;
    DefineAccount(a);
}

void Harness::addClass(const ClassSpec& cls) {
    HostClass record{};
    HostCopyBounded(record.name, cls.name.c_str(), HOST_CLASSNAME_SIZE);
    record.classFlags = cls.flags;
    DefineClass(record, cls.keys);
}

// The message files are made ready before the modules load. If that fails, the reason goes to the
// log and `started` stays false. A fatal stop in LoadModules also jumps past setting it, so the
// destructor will not try to shut down.
bool Harness::start() {
    std::filesystem::current_path(state_->dir);
    state_->guarded([&] {
        // A board with the host's own texts starts as the server does; a
        // bare test board only compiles what it holds.
        base::Status ready;
        if (ResolveHostPath("TSSPRIME.MSG") && std::filesystem::exists(*ResolveHostPath("TSSPRIME.MSG"))) {
            ready = messages::StartUp(state_->dir);
        } else {
            messages::LoadLanguages(state_->dir);
            ready = messages::CompileStale(state_->dir);
        }
        if (!ready.ok()) {
            Log("cannot start: " + ready.message());
            return;
        }
        LoadModules();
        state_->started = true;
    });
    return state_->started && !state_->fatal;
}

// The sink is connected before the logon round, so that what modules print during the round is
// captured too.
void Harness::logon(int channel, const std::string& userId) {
    state_->guarded([&] {
        Connect(channel, [s = state_, channel](std::string_view text) { s->output[channel].append(text); });
        LogonRound(channel, userId);
    });
}

void Harness::enter(int channel, std::string_view moduleName) {
    state_->guarded([&] {
        // Module numbers start at 1; 0 means no module has that name.
        int number = ModuleNumber(moduleName);
        if (!number) throw std::runtime_error("no module named " + std::string(moduleName));
        EnterModule(channel, number);
    });
}

void Harness::input(int channel, std::string_view line) {
    state_->guarded([&] { InputLine(channel, line); });
}

void Harness::type(int channel, std::string_view characters) {
    state_->guarded([&] { TypeCharacters(channel, characters); });
}

void Harness::status(int channel, int status) {
    state_->guarded([&] { StatusEvent(channel, status); });
}

void Harness::logoff(int channel) {
    state_->guarded([&] { LogoffRound(channel); });
}

void Harness::hangup(int channel) {
    state_->guarded([&] { Hangup(channel); });
}

void Harness::cleanup() {
    state_->guarded([&] { CleanupRound(); });
}

// Later calls do nothing, so a test may shut down itself before the destructor would. The flag is
// set even when a fatal stop cut the shutdown short.
void Harness::shutdown() {
    if (state_->shutDown) return;
    state_->guarded([&] { ShutdownModules(); });
    state_->shutDown = true;
}

void Harness::settle() {
    state_->guarded([&] { DeliverQueued(); });
}

// Held until the channel's next receive uses it; staging again before then replaces the contents.
void Harness::stageUpload(int channel, std::string contents) { state_->stagedUploads[channel] = std::move(contents); }

void Harness::stageBoardFile(int channel, std::string dosPath) { state_->stagedBoardFiles[channel] = std::move(dosPath); }

// Looking up a channel without downloads adds an empty list, so there is something to refer to.
const std::vector<Download>& Harness::downloads(int channel) const { return state_->downloads[channel]; }

// A mailbox that cannot be read fails the test but lets it run on with an empty list.
std::vector<Mail> Harness::mailbox(const std::string& userId) const {
    std::vector<Mail> out;
    auto mail = MailFor(userId);
    if (!mail) {
        ADD_FAILURE() << mail.status().message();
        return out;
    }
    for (auto& m : *mail)
        out.push_back({m.from, m.to, m.subject, m.text, m.attachmentName, m.attachment});
    return out;
}

bool Harness::editing(int channel) const { return Editing(channel); }

void Harness::useChannel(int channel) {
    state_->guarded([&] { MakeCurrent(channel); });
}

// Keeps the time of day already set: after setNow(10, 30, 0), a new date still has 10:30:00.
void Harness::setToday(int year, int month, int day) {
    int* c = state_->clock;
    c[0] = year;
    c[1] = month;
    c[2] = day;
    SetClock(c[0], c[1], c[2], c[3], c[4], c[5]);
}

void Harness::setNow(int hour, int minute, int second) {
    int* c = state_->clock;
    // Year 0 means no date was set yet. The clock needs a whole date, so setNow(9, 0, 0) on its
    // own gives 1 January 2026, 09:00:00.
    if (!c[0]) {
        c[0] = 2026;
        c[1] = 1;
        c[2] = 1;
    }
    c[3] = hour;
    c[4] = minute;
    c[5] = second;
    SetClock(c[0], c[1], c[2], c[3], c[4], c[5]);
}

// The constructor froze the timer, so tests move it by hand. It counts in milliseconds: 90 seconds
// advance it by 90000.
void Harness::advance(int seconds) {
    state_->guarded([&] { AdvanceTimer(static_cast<uint32_t>(seconds) * 1000u); });
}

// Returns what was printed since the last take() and moves the mark to the end. With 10 characters
// taken and 14 captured, it gives the last 4. output() still holds the whole text.
std::string Harness::take(int channel) {
    std::string& all = state_->output[channel];
    size_t& from = state_->taken[channel];
    std::string fresh = all.substr(std::min(from, all.size()));
    from = all.size();
    return fresh;
}

const std::string& Harness::output(int channel) const { return state_->output[channel]; }

bool Harness::inModule(int channel) const {
    const Channel& c = ChannelAt(channel);
    // A caller can be held by a module in a logon or logoff round while moduleState is 0.
    // roundModule is -1 when none holds him, so 0 counts as a module.
    return c.user.moduleState != 0 || c.roundModule >= 0;
}

int Harness::moduleState(int channel) const { return ChannelAt(channel).user.moduleState; }

const std::optional<std::string>& Harness::fatal() const { return state_->fatal; }

const std::vector<std::string>& Harness::log() const { return state_->log; }

// The fragment must lie within one log line; a match never spans two.
bool Harness::logged(std::string_view fragment) const {
    for (auto& line : state_->log)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace tessera::test
