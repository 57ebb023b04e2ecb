// A host without sockets, for tests: makes a host directory in a temporary
// folder, defines users, loads modules through their .MDF files, and
// delivers events exactly as the server's event rounds do.
//
//   tessera::test::Harness h;
//   h.addUser({.id = "Sysop", .className = "SYSOP"});
//   h.installModule(TEST_MODULE_MDF, TEST_MODULE_SO);
//   ASSERT_TRUE(h.start());
//   h.logon(1, "Sysop");
//   h.enter(1, "Echo");
//   EXPECT_THAT(h.take(1), HasSubstr("Echo"));
//   h.input(1, "hello");
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::test {

struct UserSpec {
    std::string id;
    std::string className = "NORMAL";
    std::vector<std::string> keys;
    uint32_t flags = 0;            // HostUser.flags bits (host.h)
    std::string language;          // empty: the board's first language
};

struct Download {
    std::string offeredAs;   // the name the receiver was given
    std::string path;        // the board's file that was sent
    std::string contents;
};

struct Mail {
    std::string from, to, subject, text, attachmentName, attachmentContents;
};

// What a client/server routine answered.
struct ClientReply {
    enum Kind { Text, Record, Status, Default, None } kind = None;
    std::string name;    // record: the request that continues a stream
    std::string data;    // text or status text (without its zero), or the record bytes
    int code = 0;        // status code
    bool isText(std::string_view t) const { return (kind == Text || kind == Status) && data == t; }
};

struct ClassSpec {
    std::string name;
    std::vector<std::string> keys;
    uint8_t flags = 0;             // HostClass.classFlags
};

class Harness {
public:
    explicit Harness(int channels = 8);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    const std::filesystem::path& dir() const;
    // Writes a file (a DOS name, relative to the host directory).
    void writeFile(std::string_view dosName, std::string_view contents);
    std::optional<std::string> readFile(std::string_view dosName) const;
    // Copies a module's definition file and shared object into the host
    // directory under their own names.
    void installModule(const std::filesystem::path& mdf, const std::filesystem::path& sharedObject);
    void copyIn(const std::filesystem::path& source, std::string_view dosName);

    void addUser(const UserSpec& user);
    void addClass(const ClassSpec& cls);

    // Compiles stale message files, reads record definitions and loads every
    // module named by an .MDF.  False when the start ended in a fatal stop.
    bool start();

    // Event rounds.  Each returns after every status injected during the
    // event has been delivered (at most a bounded number of rounds, so that
    // a thread waiting for a character does not spin the test forever).
    void logon(int channel, const std::string& userId);
    void enter(int channel, std::string_view moduleName); // from the host's menu
    void input(int channel, std::string_view line);
    void type(int channel, std::string_view characters);  // raw characters
    void status(int channel, int status);
    void logoff(int channel);
    void hangup(int channel);
    void cleanup();
    void shutdown();
    void settle();  // delivers what is queued
    // Makes a logged-on caller the current user, for tests that call module
    // code directly instead of through events.
    void useChannel(int channel);

    // Terminal transfers.  A download completes at once and is recorded; an
    // upload receives what the test staged for the channel (none staged:
    // the upload fails, as an aborted transfer does).  A board path staged
    // with stageBoardFile is reported as the file the caller named on the
    // board (the reference form).
    void stageUpload(int channel, std::string contents);
    void stageBoardFile(int channel, std::string dosPath);
    const std::vector<Download>& downloads(int channel) const;
    // Mail stored for a user.
    std::vector<Mail> mailbox(const std::string& userId) const;
    // True while the channel's caller is in the host's text editor; lines
    // then go to it ("/S" saves, "/A" abandons, see the editor's help).
    bool editing(int channel) const;

    // Client/server callers (flag 0x00800000 set).  clientLogon runs the
    // logon round and the modules' client logon hooks; the notice they gave
    // is kept.  Each call returns what the module's routine answered.
    void clientLogon(int channel, const std::string& userId);
    std::optional<std::string> clientNotice(int channel) const;  // nullopt: no notice
    ClientReply request(int channel, std::string_view application, std::string_view text,
                        std::string_view item = {});
    ClientReply packet(int channel, std::string_view application, std::string_view name, std::string_view data);
    // A packet stream driven as the host drives it: each record reply's
    // name is the next request, until the default answer or max packets.
    std::vector<ClientReply> stream(int channel, std::string_view application, std::string_view text, int max = 999);
    // The same into `out`, whose replies' storage is written over: a caller
    // that walks stream after stream, as a connection writes packet after
    // packet into its output, allocates nothing per packet.
    void stream(int channel, std::string_view application, std::string_view text, int max, std::vector<ClientReply>& out);
    // An upload announced by a packet: the module names the file
    // (HostReceiveFileAs), the host stores contents there (when succeed),
    // then the application's third routine answers.
    ClientReply upload(int channel, std::string_view application, std::string_view announcement,
                       std::string_view contents, bool succeed = true);

    // Clock.  Until set, the real time is used.
    void setToday(int year, int month, int day);
    void setNow(int hour, int minute, int second);
    // Moves the timer (and the clock) on and runs the routines that fall due.
    void advance(int seconds);

    // Output each channel received since the last take().
    std::string take(int channel);
    const std::string& output(int channel) const;
    // True while the caller is inside a module (not at the host's menu).
    bool inModule(int channel) const;
    int moduleState(int channel) const;

    // The text of the fatal stop, once one happened; the host stays stopped.
    const std::optional<std::string>& fatal() const;
    // Lines the host logged.
    const std::vector<std::string>& log() const;
    bool logged(std::string_view fragment) const;

private:
    struct State;
    State* state_;
};

}  // namespace tessera::test
