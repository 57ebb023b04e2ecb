// Whole runs of the installer over the distribution disks of the build, on
// the headless screen with scripted keys: drive C: is an empty folder, drive
// A: holds one disk at a time and the "operator" changes it when the disk
// prompt asks.  The fresh board is started by the command the installer
// leaves in the keyboard buffer and must answer a telnet caller; the upgrade
// keeps what the operator made of his board.
#include "../flow_files.hpp"
#include "../screen_log.hpp"

#include "telnet_client.hpp"

#include <flow/installer.hpp>

#include <dos/fat_time.hpp>

#include <cslink/client.hpp>

#include <gtest/gtest.h>

#include <zip.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tidings::flow {
namespace {

namespace fs = std::filesystem;
namespace key = support::key;
using test::ScreenLog;

// Used when the Editor account is made and again at both of its logins, by the client and over
// telnet.
constexpr const char* kPassword = "installer e2e 3";
// Port 0 lets the system choose a free port, which is why Board::Port has to read the number from
// the log. The upgrade test replaces the first four lines as one piece of text, so a change here
// must be made there too.
constexpr const char* kConfig =
    "NLingo=1\nLNG=English/ANSI\nLNGDSC=English, ANSI colour\nLNGEXT=ANS\n"
    "TelnetPort=0\nTelnetAddress=127.0.0.1\nClientPort=0\nClientAddress=127.0.0.1\nLoginDelay=0\n";

// A file that cannot be opened gives an empty string and no error. Port relies on this while the
// log does not exist yet; a test that compares two files should first make sure that one of them
// has content.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
// The temporary stream is closed at the end of the statement, so the text is on file when the next
// line runs. It writes through an existing hard link, so a linked disk file has to go through
// Replace.
void WriteAll(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// One run: the screen, the drives and the keyboard buffer it leaves.
struct Session {
    // The order of these members matters: the screen is built on the backend, the errors on the
    // screen and the sheets, the files on the errors.
    ScreenLog backend;
    support::Screen screen{backend};
    support::Sheets sheets;
    support::Errors errors{screen, sheets};
    support::Files files{errors};
    dos::DriveTable drives;
    dos::BiosDataArea bios;
    std::vector<std::string> arguments;
    // Left empty by most tests; one that sets it decides how much room the destination appears to
    // have.
    std::function<int64_t(const fs::path&)> freeKilobytes;
    // Stays at -1 when the run ends by running out of keys, so a later check for 0 or 1 fails as
    // well.
    int status = -1;
    fs::path endedIn;  // the working directory the run left

    void keys(std::initializer_list<uint16_t> list) {
        for (uint16_t k : list) backend.push(k);
    }
    bool saw(const std::string& text) const { return backend.firstShowing(text) >= 0; }
    // The screen at the last key the installer asked for. What it paints after that is found in
    // the backend's cells.
    std::string last() const { return backend.waits.empty() ? "" : backend.waits.back(); }
};

// A board started as the shell would run what the installer typed.
class Board {
public:
    Board(const fs::path& dir, const std::string& command) : dir_(dir) {
        // The upgrade test starts two boards in one directory. Without this, Port could find the
        // line of the earlier board and return a port that is closed by now.
        fs::remove(dir / "board.log");
        pid_ = fork();
        if (pid_ == 0) {
            // The child leaves by _exit, so that it does not run the test program's own clean-up a
            // second time. The codes 126 and 127 follow the shell: could not start here, and
            // command not found.
            if (chdir(dir.c_str()) != 0) _exit(126);
            int log = open("board.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int none = open("/dev/null", O_RDONLY);
            // The board gets an empty input and sends both its outputs to the log, which Port
            // searches and the failure messages print.
            dup2(none, 0);
            dup2(log, 1);
            dup2(log, 2);
            // Set after the fork, so the variable exists for the board and not for the test
            // process.
            setenv("TIDINGS_SYSOP_PASSWORD", "installer e2e sysop", 1);
            // The path with a slash makes execl take the file in the board's directory and not
            // search for it.
            std::string program = "./" + command;
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Failed ASSERTs return from a test early; the destructor makes sure that the board does not
    // outlive it.
    ~Board() { Stop(); }
    // The port for `kind` ("telnet" or "client/server") once the board listens; 0 if it ends first.
    int Port(const std::string& kind) {
        std::regex listening(kind + " callers on [^ ]+ port ([0-9]+)");
        // 400 rounds of 25 ms give the board about ten seconds. When fork failed, pid_ is -1 and
        // the loop does not run at all.
        for (int i = 0; i < 400 && pid_ > 0; ++i) {
            std::smatch m;
            std::string log = ReadAll(dir_ / "board.log");
            if (std::regex_search(log, m, listening)) return std::stoi(m[1]);
            // Collects a board that ended by itself. Setting pid_ to -1 ends the loop and keeps
            // Stop from signalling a process number that may belong to another process by then.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return 0;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // Waits until the board has really ended, so its files are at rest when a test reads them
        // or the installer runs again. A second call finds pid_ at -1 and returns at once.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string log() const { return ReadAll(dir_ / "board.log"); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

// The board's own command, run in its directory.
int Tessera(const fs::path& dir, const std::vector<std::string>& args, const std::string& input) {
    // The input goes through a file, so the parent has no pipe to feed while it waits for the
    // child.
    WriteAll(dir / "cmd.in", input);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int in = open("cmd.in", O_RDONLY), out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Lets the loader find the shared libraries that lie in the board's directory.
        setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
        std::vector<std::string> all = {"./tessera", "-d", dir.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer into the strings of the vector above, which must not change from here
        // to execv. The closing null pointer ends the list.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("./tessera", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove(dir / "cmd.in");
    // A command that was killed by a signal gives -1, which no exit status can be. 126 and 127
    // mean that it did not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstallerRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A run changes the working directory of the whole process; Install and TearDown go back
        // to this one.
        home_ = fs::current_path();
        driveC_ = folder_.path() / "C";
        disks_ = folder_.path() / "disks";
        fs::create_directory(driveC_);
        // Links, not copies: the disks are large.  A test that changes a
        // file of a disk writes a new file in its place.
        for (const char* disk : {"DISK1", "DISK2"}) {
            fs::create_directories(disks_ / disk);
            for (const auto& e : fs::directory_iterator(fs::path(TIDINGS_DIST_DISKS) / disk)) {
                std::error_code ec;
                fs::create_hard_link(e.path(), disks_ / disk / e.path().filename(), ec);
                // Hard links cannot cross file systems, so the file is copied when the link fails.
                if (ec) fs::copy_file(e.path(), disks_ / disk / e.path().filename());  // another file system
            }
        }
    }
    // Runs before the fixture's members are destroyed, so the process no longer stands in the
    // temporary folder when that goes away, even after a test that stopped halfway.
    void TearDown() override { fs::current_path(home_); }

    // Removing the file first breaks the hard link. Writing straight to it would change the
    // build's own disk, and with it the tests that follow.
    void Replace(const fs::path& file, const std::string& text) {
        fs::remove(file);
        WriteAll(file, text);
    }

    void Install(Session& run) {
        run.drives.Map('C', driveC_);
        run.drives.Map('A', disks_ / "DISK1");
        run.drives.SetCurrentDrive('C');
        // An error exit becomes an exception, because ending the process here would end the test
        // program with it.
        run.errors.setTerminate([](int code) -> void { throw std::runtime_error("ended with " + std::to_string(code)); });
        // The values are matched to the fields by position, so their order must follow the
        // declaration of InstallerSetup.
        InstallerSetup setup{run.screen, run.sheets, run.errors, run.files, run.drives, run.bios, "A:\\INSTALL",
                             run.arguments, {}, run.freeKilobytes};
        // Plays the operator: the callback points drive A: at the folder of the disk asked for. It
        // refers to the session, which lives longer than the setup.
        setup.diskInserted = [&](int disk) { run.drives.Map('A', disks_ / ("DISK" + std::to_string(disk))); };
        try {
            run.status = RunInstaller(setup);
        } catch (const support::HeadlessBackend::KeysExhausted&) {
            // Running out of keys means that the installer stopped at a prompt the script did not
            // foresee. It is reported with the last screen and does not end the test.
            ADD_FAILURE() << "the installer wanted more keys; its screen:\n" << run.last();
        }
        // The directory has to be noted before the next line leaves it.
        run.endedIn = fs::current_path();
        fs::current_path(home_);
    }

    // A fresh installation into C:\VAVIVA: the source and destination as
    // offered, a key at the prompt for disk 2, ESC in the release notes.
    void FreshInstall(Session& run) {
        // The number of keys fits a destination without VAVIVA.CFG. With a configured language the
        // text-block question comes in between and needs an answer of its own.
        run.keys({key::kEnter, key::kEnter, 'x', key::kEsc});
        Install(run);
    }

    fs::path board() const { return driveC_ / "VAVIVA"; }

    // A disk's archive with one member's data replaced, as a bad copy of
    // the disk would hold it.
    void DamageMember(const fs::path& archive, const std::string& member, const std::string& data) {
        Replace(archive, ReadAll(archive));  // not the build's file through the link
        int error = 0;
        zip_t* zip = zip_open(archive.c_str(), 0, &error);
        ASSERT_NE(zip, nullptr);
        zip_int64_t index = zip_name_locate(zip, member.c_str(), ZIP_FL_NOCASE);
        ASSERT_GE(index, 0);
        zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
        ASSERT_EQ(zip_file_replace(zip, static_cast<zip_uint64_t>(index), source, 0), 0);
        ASSERT_EQ(zip_close(zip), 0);
    }
    void Restore(const fs::path& file) {
        fs::remove(file);
        fs::copy_file(fs::path(TIDINGS_DIST_DISKS) / file.parent_path().filename() / file.filename(), file);
    }
    // No temporary file of a merge or an update is left in the board.
    void ExpectNoTemporaries() {
        for (const auto& e : fs::directory_iterator(board())) {
            std::string name = e.path().filename().string();
            for (const char* temp : {".TTT", ".new", ".old"})
                EXPECT_EQ(name.find(temp), std::string::npos) << "left behind: " << name;
        }
    }

    test::Folder folder_;
    fs::path home_, driveC_, disks_;
};

TEST_F(InstallerRun, FreshInstallationFromTwoDisksStartsABoardThatAnswersACaller) {
    Session run;
    FreshInstall(run);
    ASSERT_EQ(run.status, 0) << run.last();
    EXPECT_EQ(run.bios.pending(), "TS\r");
    EXPECT_EQ(run.endedIn, board());

    // What the operator saw, in order.
    int source = run.backend.firstShowing("Enter drive letter and path to install from:");
    int disk2 = run.backend.firstShowing("Please insert disk 2");
    int notes = run.backend.firstShowing("Release Notes");
    ASSERT_GE(source, 0);
    EXPECT_NE(run.backend.waits[static_cast<size_t>(source)].find("Hit ◄─┘ to accept, or ESC to exit"), std::string::npos);
    EXPECT_NE(run.backend.waits[static_cast<size_t>(source)].find("║ A:"), std::string::npos) << "the default source";
    EXPECT_NE(run.backend.waits[1].find("C:\\VAVIVA"), std::string::npos) << "the default destination";
    ASSERT_GT(disk2, 0);
    EXPECT_NE(run.backend.waits[static_cast<size_t>(disk2)].find("in drive A:"), std::string::npos);
    EXPECT_NE(run.backend.waits[static_cast<size_t>(disk2)].find("% done"), std::string::npos) << "no progress box";
    ASSERT_GT(notes, disk2);
    EXPECT_NE(run.backend.waits[static_cast<size_t>(notes)].find("Tidings release notes"), std::string::npos);
    EXPECT_FALSE(run.saw("Additional Language Text Block Installation")) << "no VAVIVA.CFG, no question";
    EXPECT_FALSE(run.saw("Installation complete!"));

    EXPECT_FALSE(fs::exists(board() / "ORBDEBUG.DLL")) << "a board of the release writes a debug log";
    for (const char* f : {"TALVO.DLL", "TALVO.MSG", "TALVO.MDF", "TALVO.RLN", "tessera", "ZOVADA.EXE",
                          "TSSPRIME.MSG", "TSSPRIME.MCV", "TS", "TALVO.ZIP", "TESSERA.ZIP", "pkunzip.exe"})
        EXPECT_TRUE(fs::exists(board() / f)) << f;
    EXPECT_EQ(ReadAll(board() / "PAXIREC.TXT"), "A:\nC:\\VAVIVA\n");
    EXPECT_FALSE(fs::exists(board() / "PAXCAT.OUT"));
    EXPECT_FALSE(fs::exists(board() / "VAVIVA.CFG")) << "the installer never writes the board's configuration";

    // The shell runs what the keyboard buffer holds, in the directory the
    // installer left; the configuration keeps the test off fixed ports.
    WriteAll(board() / "VAVIVA.CFG", kConfig);
    Board host(board(), "TS");
    int port = host.Port("telnet");
    ASSERT_GT(port, 0) << host.log();
    tessera::test::TelnetClient caller;
    ASSERT_TRUE(caller.Connect(port));
    EXPECT_FALSE(caller.Until("User-ID:", 10).empty()) << "the board did not ask the caller for his user ID";
}

// The article record the client sends: topic and flags, the rest empty.
std::string ArticleHeader(const std::string& topic) {
    // The last text field starts at 116 and is 13 wide, which makes 129. Bytes that are not set
    // below stay zero.
    std::string h(129, '\0');
    // Low byte first: 30 becomes 1E 00, and -1 becomes FF FF.
    auto put16 = [&](size_t at, int16_t v) {
        h[at] = static_cast<char>(v & 0xff);
        h[at + 1] = static_cast<char>((v >> 8) & 0xff);
    };
    // Pads with blanks to the field's width. The text must fit: a topic of more than 40 characters
    // would lengthen the record and shift the fields behind it.
    auto text = [&](size_t at, size_t width, const std::string& t) {
        std::string field(width, ' ');
        field.replace(0, t.size(), t);
        h.replace(at, width, field);
    };
    put16(18, -1);  // shown to client/server callers
    put16(20, -1);  // shown to terminal callers
    put16(24, 30);  // lifetime
    text(30, 16, "");
    text(46, 40, topic);
    text(86, 30, "");
    text(116, 13, "");
    return h;
}

// Changes the first occurrence. When the text is missing, the test is marked as failed and goes on
// with the unchanged text; ASSERT cannot be used here, as the function returns a value.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(InstallerRun, UpgradeKeepsTheOperatorsTextsNamesAndArticles) {
    Session first;
    FreshInstall(first);
    ASSERT_EQ(first.status, 0) << first.last();

    // The operator's board: two languages, an editor, two articles.
    WriteAll(board() / "VAVIVA.CFG",
             Replaced(kConfig, "NLingo=1\nLNG=English/ANSI\nLNGDSC=English, ANSI colour\nLNGEXT=ANS\n",
                      "NLingo=2\nLNG=English/ANSI\nLNGDSC=English, ANSI colour\nLNGEXT=ANS\n"
                      "LNG=Deutsch/ANSI\nLNGDSC=Deutsch, ANSI-Farben\nLNGEXT=DEU\n"));
    ASSERT_EQ(Tessera(board(), {"user", "add", "Editor", "--keys", "NEWSEDIT", "--password-stdin"},
                      std::string(kPassword) + "\n"),
              0);
    const std::vector<std::string> topics = {"Harbour timetable for the winter", "Ferries in the storm"};
    {
        Board host(board(), "TS");
        int port = host.Port("client/server");
        ASSERT_GT(port, 0) << host.log();
        std::string password = kPassword;
        auto client = cslink::Client::Connect("127.0.0.1", port, 10);
        ASSERT_TRUE(client) << client.status().message();
        base::Status in = (*client)->Login("Editor", password);
        ASSERT_TRUE(in.ok()) << in.message();
        for (const std::string& topic : topics) {
            auto added = (*client)->Packet("TALVO", "sau:newarticle", {cslink::ItemKind::Record, ArticleHeader(topic), {}, 0, {}});
            ASSERT_TRUE(added) << added.status().message();
            ASSERT_EQ(added->data.rfind("Article added ", 0), 0u) << added->data;
        }
    }
    const std::string articles = ReadAll(board() / "TALVOART.DAT");
    ASSERT_FALSE(articles.empty());

    // His texts: a prompt of his own, German texts, and a file of an older
    // release that lacks the last option; his module name.
    std::string msg = ReadAll(board() / "TALVO.MSG");
    msg = Replaced(msg, "Tidings (L,R,N,P,U,A,M,W,D,S,T,?,X):", "Harbour (L,R,N,P,U,A,M,W,D,S,T,?,X):");
    msg = Replaced(msg, "LANGUAGE {English/ANSI}", "LANGUAGE {English/ANSI},{Deutsch/ANSI}");
    msg = Replaced(msg, "LIFETIME {30}", "LIFETIME {30},{45}");
    const size_t last = msg.rfind("The board refused to write");
    ASSERT_NE(last, std::string::npos);
    msg.resize(last);
    WriteAll(board() / "TALVO.MSG", msg);
    fs::remove(board() / "TALVO.MCV");
    std::string mdf = Replaced(ReadAll(board() / "TALVO.MDF"), "Module name: Tidings", "Module name: Harbour News");
    WriteAll(board() / "TALVO.MDF", mdf);
    const std::string config = ReadAll(board() / "VAVIVA.CFG");

    // Again, from the same disks; the question is answered UPDATE NEW.
    Session upgrade;
    upgrade.keys({key::kEnter, key::kEnter, key::kDown, key::kEnter, 'x', key::kEsc});
    Install(upgrade);
    ASSERT_EQ(upgrade.status, 0) << upgrade.last();
    EXPECT_TRUE(upgrade.saw("Additional Language Text Block Installation"));
    EXPECT_TRUE(upgrade.saw("Please insert disk 2"));
    EXPECT_EQ(upgrade.bios.pending(), "TS\r");

    std::string merged = ReadAll(board() / "TALVO.MSG");
    EXPECT_NE(merged.find("Harbour (L,R,N,P,U,A,M,W,D,S,T,?,X):"), std::string::npos) << "his prompt was lost";
    EXPECT_EQ(merged.find("Tidings (L,R,N,P,U,A,M,W,D,S,T,?,X):"), std::string::npos);
    EXPECT_NE(merged.find("LANGUAGE {English/ANSI},{Deutsch/ANSI}"), std::string::npos) << "his language was lost";
    EXPECT_NE(merged.find("LIFETIME {30},{45}"), std::string::npos);
    EXPECT_NE(merged.find("NOWRITE {"), std::string::npos) << "the new option did not arrive";
    std::string definition = ReadAll(board() / "TALVO.MDF");
    EXPECT_NE(definition.find("Module name: Harbour News"), std::string::npos) << definition;
    EXPECT_NE(definition.find("Record key: TALVOART.DAT"), std::string::npos) << definition;
    EXPECT_TRUE(ReadAll(board() / "TALVOART.DAT") == articles) << "the article file changed";
    EXPECT_EQ(ReadAll(board() / "VAVIVA.CFG"), config);
    for (const auto& e : fs::directory_iterator(board())) {
        std::string name = e.path().filename().string();
        for (const char* temp : {".TTT", ".new", ".old"})
            EXPECT_EQ(name.find(temp), std::string::npos) << "left behind: " << name;
    }

    // His board, upgraded, shows his name and his prompt, and both articles.
    Board host(board(), "TS");
    int port = host.Port("telnet");
    ASSERT_GT(port, 0) << host.log();
    tessera::test::TelnetClient caller;
    ASSERT_TRUE(caller.Connect(port));
    ASSERT_FALSE(caller.Until("User-ID: ", 10).empty());
    caller.Line("Editor");
    ASSERT_FALSE(caller.Until("Password: ", 10).empty());
    caller.Line(kPassword);
    std::string menu = caller.Until("Your choice", 10);
    EXPECT_NE(menu.find("Harbour News"), std::string::npos) << menu;
    caller.Line("1");
    std::string prompt = caller.Until("Harbour (L,R,N,P,U,A,M,W,D,S,T,?,X):", 10);
    EXPECT_FALSE(prompt.empty()) << caller.Collect(0.5);
    caller.Line("L");
    std::string list = caller.Until("Harbour (L,R,N,P,U,A,M,W,D,S,T,?,X):", 10);
    for (const std::string& topic : topics) EXPECT_NE(list.find(topic), std::string::npos) << list;
}

TEST_F(InstallerRun, NobbsInAnyCaseEndsOnTheCompletionScreen) {
    for (const char* word : {"NOBBS", "nobbs", "NoBbS"}) {
        SCOPED_TRACE(word);
        // The key script is that of a fresh installation, so the destination of the round before
        // has to go.
        fs::remove_all(board());
        Session run;
        run.arguments = {word};
        // The fifth key answers the completion screen, which runs without NOBBS do not show.
        run.keys({key::kEnter, key::kEnter, 'x', key::kEsc, 'q'});
        Install(run);
        EXPECT_EQ(run.status, 0) << run.last();
        // With NOBBS no command is left for the shell, so the board does not start.
        EXPECT_EQ(run.bios.pending(), "");
        EXPECT_NE(run.last().find("Installation complete!"), std::string::npos) << run.last();
        EXPECT_NE(run.last().find("Press any key to exit."), std::string::npos);
        // Nothing left over shows that the q was really read by the completion screen.
        EXPECT_EQ(run.backend.pending(), 0u);
    }
}

TEST_F(InstallerRun, NotEnoughSpace) {
    // ESC leaves with 1 and nothing copied; another key gives the field back empty.
    {
        Session run;
        // Three kilobytes are far too few, and appear in the box as 3072 bytes.
        run.freeKilobytes = [](const fs::path&) -> int64_t { return 3; };
        run.keys({key::kEnter, key::kEnter, key::kEsc});
        Install(run);
        EXPECT_EQ(run.status, 1);
        const std::string& box = run.backend.waits.at(2);
        EXPECT_NE(box.find("Sorry, there is not enough space to copy"), std::string::npos) << box;
        // The size is rounded up to whole kilobytes, as the box shows it. For example 2000000
        // bytes become 1954 kilobytes, or 2000896 bytes.
        const int64_t needed = (ReadDiskIdentity(ReadAll(disks_ / "DISK1" / "disk1.did")).bytes + 1023) / 1024 * 1024;
        EXPECT_NE(box.find(std::to_string(needed) + " bytes are needed, but only 3072"), std::string::npos) << box;
        EXPECT_NE(box.find("are available."), std::string::npos);
        EXPECT_FALSE(fs::exists(board() / "TALVO.ZIP"));
    }
    {
        // Free space past 4 GB counts in full.
        int asked = 0;
        Session run;
        // The first call reports too little, later ones 2 to the power of 33 kilobytes. Held in 32
        // bits that number would be 0 and would look like a full disk.
        run.freeKilobytes = [&](const fs::path&) -> int64_t { return ++asked == 1 ? 3 : int64_t(1) << 33; };
        run.keys({key::kEnter, key::kEnter, 'k', key::kEsc});
        Install(run);
        EXPECT_EQ(run.status, 1);
        // Source, destination, the box, and the destination field once more.
        ASSERT_EQ(run.backend.waits.size(), 4u);
        const std::string& again = run.backend.waits[3];
        EXPECT_NE(again.find("Hit ◄─┘ to accept, or ESC to exit"), std::string::npos) << again;
        EXPECT_NE(again.find("Enter drive letter and path to install to:"), std::string::npos);
        EXPECT_EQ(again.find("C:\\VAVIVA"), std::string::npos) << "the field should come back empty\n" << again;
        EXPECT_EQ(again.find("not enough space"), std::string::npos);
    }
}

TEST_F(InstallerRun, EscapeAtEachPromptLeavesWithItsStatus) {
    struct Case {
        // ESC is the last key of each row, so the last recorded screen is the one on which it was
        // pressed.
        const char* where;
        std::vector<uint16_t> keys;
        const char* shown;  // on the screen at the ESC
        int status;
        bool config;  // a VAVIVA.CFG that asks the question
    } cases[] = {
        {"source field", {key::kEsc}, "install from:", 1, false},
        {"destination field", {key::kEnter, key::kEsc}, "install to:", 1, false},
        {"disk prompt", {key::kEnter, key::kEnter, key::kEsc}, "Please insert disk 2", 1, false},
        {"text-block question", {key::kEnter, key::kEnter, key::kEsc}, "UPDATE ALL - update all", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        fs::remove_all(board());
        // The question needs a configuration that names the language of the disks, and kConfig has
        // English/ANSI.
        if (c.config) {
            fs::create_directory(board());
            WriteAll(board() / "VAVIVA.CFG", kConfig);
        }
        Session run;
        for (uint16_t k : c.keys) run.backend.push(k);
        Install(run);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.last().find(c.shown), std::string::npos) << run.last();
        EXPECT_EQ(run.bios.pending(), "");
        // Leaving at the question must not have touched the operator's configuration.
        if (c.config) {
            EXPECT_EQ(ReadAll(board() / "VAVIVA.CFG"), kConfig);
        }
    }
}

TEST_F(InstallerRun, DestinationIsValidatedWithTheBell) {
    // Without a drive, on a drive that is not there, two levels down: the
    // bell and the field again; lower case is taken as upper case.
    Session run;
    run.keys({key::kEnter});
    for (const char* typed : {"\\VAVIVA", "Q:\\VAVIVA", "C:\\NO\\SUCH"}) {
        // Home and 45 deletions empty the field, whether it holds the default or the path just
        // refused.
        run.backend.push(key::kHome);
        for (int i = 0; i < 45; ++i) run.backend.push(key::kDel);
        run.backend.type(typed);
        run.backend.push(key::kEnter);
    }
    run.backend.push(key::kHome);
    for (int i = 0; i < 45; ++i) run.backend.push(key::kDel);
    // Small letters and a closing backslash are both accepted: the directory made is BOARD.
    run.backend.type("c:\\board\\");
    run.keys({key::kEnter, key::kEsc});
    Install(run);
    EXPECT_EQ(run.status, 1);
    // One bell for each of the three refused paths, none for the fourth.
    EXPECT_EQ(run.backend.beeps(), 3);
    // Each box opens with a 10 ms pause: title, source, hint, destination,
    // progress and the disk prompt, and no destination box again per bell.
    EXPECT_EQ(run.backend.pausedMilliseconds(), 60);
    EXPECT_TRUE(fs::is_directory(driveC_ / "BOARD"));
    // The missing parent must not be made on the way to refusing the path with two levels.
    EXPECT_FALSE(fs::exists(driveC_ / "NO"));
    EXPECT_NE(run.last().find("Please insert disk 2"), std::string::npos);
}

// A refused destination says why under the hint; a plain file of that name
// stays as it is.
TEST_F(InstallerRun, ARefusedDestinationSaysWhy) {
    WriteAll(driveC_ / "VAVIVA", "the operator's file");
    Session run;
    run.keys({key::kEnter, key::kEnter});
    struct Case {
        const char* typed;
        const char* why;
    } cases[] = {
        {"\\VAVIVA", "begins with a drive letter and a colon"},
        {"Q:\\VAVIVA", "There is no drive Q:"},
        {"C:\\NO\\SUCH", "C:\\NO\\SUCH cannot be made"},
    };
    for (const Case& c : cases) {
        run.backend.push(key::kHome);
        for (int i = 0; i < 45; ++i) run.backend.push(key::kDel);
        run.backend.type(c.typed);
        run.backend.push(key::kEnter);
    }
    run.keys({key::kEsc});
    Install(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.backend.beeps(), 4);
    // Each reason shows from the refusal on, in the order of the refusals,
    // and the one before it is gone.
    ASSERT_GT(run.backend.waits.size(), 2u);
    EXPECT_NE(run.backend.waits[2].find("C:\\VAVIVA is a file, not a directory"), std::string::npos)
        << run.backend.waits[2];
    EXPECT_NE(run.backend.waits[2].find("Hit ◄─┘ to accept, or ESC to exit"), std::string::npos);
    int previous = 2;
    for (const Case& c : cases) {
        int at = run.backend.firstShowing(c.why);
        ASSERT_GT(at, previous) << c.why;
        EXPECT_EQ(run.backend.waits[static_cast<size_t>(at)].find("is a file"), std::string::npos);
        previous = at;
    }
    EXPECT_EQ(ReadAll(driveC_ / "VAVIVA"), "the operator's file");
}

// The disk prompt over the progress box: the screen is saved with the
// progress box drawn, the prompt and its shadow are put over it, and the key
// gives back exactly what was there.
TEST_F(InstallerRun, TheDiskPromptLiesOverTheProgressBoxAndGivesItBack) {
    Session run;
    run.backend.keepFrames = true;
    FreshInstall(run);
    ASSERT_EQ(run.status, 0) << run.last();
    const int prompt = run.backend.firstShowing("Please insert disk 2");
    ASSERT_GT(prompt, 0);
    const size_t shown = run.backend.framesAtWait[static_cast<size_t>(prompt)];
    ASSERT_GT(shown, 0u);
    ASSERT_LT(shown, run.backend.frames.size());
    const support::Image& atPrompt = run.backend.frames[shown - 1];
    const support::Image& after = run.backend.frames[shown];  // the first screen after the key
    const support::Image& sheet = run.sheets[1];

    // What was under the prompt: the progress box with its status line.
    EXPECT_NE(ScreenLog::Row(after, 17).find("Copying TALVO.ZIP..."), std::string::npos) << ScreenLog::Text(after);
    EXPECT_EQ(ScreenLog::Text(after).find("Please insert disk"), std::string::npos);
    const int left = 19, top = 13, right = 50, bottom = 19;
    for (int y = 0; y < support::kRows; ++y) {
        for (int x = 0; x < support::kColumns; ++x) {
            const int at = support::CellOffset(x, y);
            const bool box = x >= left && x <= right && y >= top && y <= bottom;
            const bool shadow = !box && ((y == bottom + 1 && x >= left + 2 && x <= right + 2) ||
                                         (x >= right + 1 && x <= right + 2 && y >= top + 1 && y <= bottom + 1));
            SCOPED_TRACE(testing::Message() << "column " << x << ", row " << y);
            if (box) {
                const int from = support::CellOffset(x - left, y - top);
                const bool printed = (y == top + 1 && x == left + 25) || (y == top + 2 && x == left + 19);
                if (!printed) {
                    EXPECT_EQ(atPrompt[at], sheet[from]);
                }
                EXPECT_EQ(atPrompt[at + 1], sheet[from + 1]);
            } else if (shadow) {
                EXPECT_EQ(atPrompt[at], after[at]);
                EXPECT_EQ(atPrompt[at + 1], after[at + 1] & 7);
            } else {
                EXPECT_EQ(atPrompt[at], after[at]);
                EXPECT_EQ(atPrompt[at + 1], after[at + 1]);
            }
        }
    }
    EXPECT_EQ(atPrompt[support::CellOffset(left + 25, top + 1)], '2');
    EXPECT_EQ(atPrompt[support::CellOffset(left + 19, top + 2)], 'A');
    // Under the prompt the rest of the progress box shows, as it lies.
    EXPECT_NE(ScreenLog::Row(atPrompt, 21).find("  1% done"), std::string::npos) << ScreenLog::Text(atPrompt);
}

TEST_F(InstallerRun, IdentificationFileWithThreeFieldsAsksForDiskOne) {
    // Without a fourth field the file does not identify disk 1, so the prompt asks for the disk
    // that is already in the drive.
    Replace(disks_ / "DISK1" / "disk1.did", "1 40 2000000\r\n");
    Session run;
    run.keys({key::kEnter, key::kEnter, 'x', key::kEsc});
    Install(run);
    EXPECT_EQ(run.status, 1);
    // The x maps the same disk again and leads to the same prompt, so there is a bell for each of
    // the two prompts before ESC leaves.
    EXPECT_EQ(run.backend.beeps(), 2);
    ASSERT_EQ(run.backend.waits.size(), 4u);
    EXPECT_NE(run.backend.waits[2].find("Please insert disk 1"), std::string::npos) << run.backend.waits[2];
    EXPECT_NE(run.backend.waits[3].find("Please insert disk 1"), std::string::npos);
    EXPECT_FALSE(fs::exists(board() / "TALVO.ZIP"));
}

TEST_F(InstallerRun, DamagedArchiveIsAFatalErrorLoggedInTheDestination) {
    // Zero bytes are enough: ListMembers reports such a file as invalid.
    WriteAll(disks_ / "DISK2" / "X.ZIP", "");
    Session run;
    FreshInstall(run);
    // A fatal error ends with 70, which keeps it apart from the 1 of an ESC. The key queued for
    // the release notes may stay unread, as the run stops before them.
    EXPECT_EQ(run.status, 70);
    std::string log = ReadAll(board() / "PAXCAT.OUT");
    EXPECT_NE(log.find("INVALID ZIP FILE: X.ZIP"), std::string::npos) << log;
    // Taken from the cells, because the recorded waits hold the screen at key prompts and the
    // error is painted after the last of them.
    const std::string shown = ScreenLog::Text(run.backend.cells());
    EXPECT_NE(shown.find("INVALID ZIP FILE: X.ZIP"), std::string::npos) << shown;
}

TEST_F(InstallerRun, HostCleanUpAndTheHostsCompiledTexts) {
    Session first;
    FreshInstall(first);
    ASSERT_EQ(first.status, 0) << first.last();
    // The stamp that the shipped source gets on installation; the cases below compare their
    // compiled file with it.
    auto shipped = dos::FileTimestamp(board() / "TSSPRIME.MSG");
    ASSERT_TRUE(shipped.ok());

    // Destinations of an older host: its files of the old name go, its
    // configuration takes the new name unless there is one; a compiled
    // file stamped as the shipped source is up to date.
    struct Case {
        const char* folder;
        bool vavivaThere;
        bool sameStamp;
    } cases[] = {{"OLD1", false, true}, {"OLD2", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path dest = driveC_ / c.folder;
        fs::create_directory(dest);
        // One name is in small letters, so the clean-up has to find files whatever their case,
        // also on a file system that tells cases apart.
        for (const char* gone : {"TSSINT.REF", "tssintcs.ref", "TSSMDF.REF", "BBS.BAT"}) WriteAll(dest / gone, "old");
        WriteAll(dest / "PRMBBS.CFG", "old configuration\n");
        // The language is one that the disks do not carry, so the text-block question stays away
        // and both cases can use the same keys.
        if (c.vavivaThere) WriteAll(dest / "VAVIVA.CFG", "NLingo=1\nLNG=Other/ANSI\n");
        WriteAll(dest / "TSSPRIME.MCV", "marker");
        dos::FatTimestamp stamp = *shipped;
        // One step of the FAT time, two seconds, is enough to make the compiled file count as out
        // of date.
        if (!c.sameStamp) stamp.time = static_cast<uint16_t>(stamp.time + 1);
        ASSERT_TRUE(dos::SetFileTimestamp(dest / "TSSPRIME.MCV", stamp).ok());

        Session run;
        run.keys({key::kEnter, key::kHome});
        for (int i = 0; i < 45; ++i) run.backend.push(key::kDel);
        run.backend.type(std::string("C:\\") + c.folder);
        run.keys({key::kEnter, 'x', key::kEsc});
        Install(run);
        ASSERT_EQ(run.status, 0) << run.last();
        for (const char* gone : {"TSSINT.REF", "tssintcs.ref", "TSSMDF.REF", "BBS.BAT"})
            EXPECT_FALSE(fs::exists(dest / gone)) << gone;
        // An existing VAVIVA.CFG wins: it keeps its text and the old file stays beside it.
        // Otherwise the old file is renamed, so its text is found under the new name.
        if (c.vavivaThere) {
            EXPECT_EQ(ReadAll(dest / "VAVIVA.CFG"), "NLingo=1\nLNG=Other/ANSI\n");
            EXPECT_EQ(ReadAll(dest / "PRMBBS.CFG"), "old configuration\n");
        } else {
            EXPECT_EQ(ReadAll(dest / "VAVIVA.CFG"), "old configuration\n");
            EXPECT_FALSE(fs::exists(dest / "PRMBBS.CFG"));
        }
        const std::string compiled = ReadAll(dest / "TSSPRIME.MCV");
        if (c.sameStamp) {
            // The marker is no compiled text, so it can survive just when the compiler is left out
            // because of the equal stamps.
            EXPECT_EQ(compiled, "marker") << "the message compiler ran on an up-to-date file";
        } else {
            EXPECT_NE(compiled, "marker") << "the message compiler did not run";
            // Guards against a compiler that ran but left an empty or stub file, which would also
            // differ from the marker.
            EXPECT_GT(compiled.size(), 100u);
        }
    }
}

// A text block that cannot be merged or compiled, the operator's or the
// disks': the installation stops, says why, and the board keeps its own file.
TEST_F(InstallerRun, ATextBlockThatCannotBeMadeUsableStopsAndLeavesTheBoardsOwn) {
    const fs::path talvo = disks_ / "DISK1" / "TALVO.ZIP";
    const std::string shipped = ReadAll(fs::path(TIDINGS_DIST_DISKS) / "DISK1" / "TALVO.ZIP");
    std::string text;
    {
        // The shipped text block cut short inside a text.
        Session probe;
        FreshInstall(probe);
        ASSERT_EQ(probe.status, 0) << probe.last();
        text = ReadAll(board() / "TALVO.MSG");
        fs::remove_all(board());
    }
    const std::string cut = text.substr(0, text.find('{', text.size() / 2) + 3);
    DamageMember(talvo, "TALVO.MSG", cut);

    // A fresh installation from those disks is not complete.
    Session fresh;
    FreshInstall(fresh);
    EXPECT_EQ(fresh.status, 70);
    EXPECT_FALSE(fresh.saw("Installation complete!"));
    EXPECT_EQ(fresh.bios.pending(), "") << "a board that cannot start is not started";
    EXPECT_NE(ScreenLog::Text(fresh.backend.cells()).find("TALVO.MSG"), std::string::npos);
    EXPECT_FALSE(fs::exists(board() / "TALVO.MSG")) << "the unusable text block was left installed";

    // The board as the operator has it, upgraded from those disks.
    Restore(talvo);
    fs::remove_all(board());
    Session good;
    FreshInstall(good);
    ASSERT_EQ(good.status, 0) << good.last();
    WriteAll(board() / "VAVIVA.CFG", kConfig);
    const std::string mine = Replaced(text, "Tidings (L,R,N,P,U,A,M,W,D,S,T,?,X):", "Harbour (L,R,N,P,U,A,M,W,D,S,T,?,X):");
    WriteAll(board() / "TALVO.MSG", mine);
    DamageMember(talvo, "TALVO.MSG", cut);
    Session upgrade;
    upgrade.keys({key::kEnter, key::kEnter, key::kDown, key::kEnter, 'x'});  // UPDATE NEW
    Install(upgrade);
    EXPECT_EQ(upgrade.status, 70);
    EXPECT_TRUE(ReadAll(board() / "TALVO.MSG") == mine) << "the operator's texts were not put back";
    ExpectNoTemporaries();
    std::string log = ReadAll(board() / "PAXCAT.OUT");
    EXPECT_NE(log.find("we can't find a normal \"}\""), std::string::npos) << log;

    // His own file does not parse: it stays as it is, the installation stops.
    Restore(talvo);
    const std::string broken = "LANGUAGE {English/ANSI}\r\nCSKEY {never closed\r\n";
    WriteAll(board() / "TALVO.MSG", broken);
    Session again;
    again.keys({key::kEnter, key::kEnter, key::kDown, key::kEnter, 'x'});
    Install(again);
    EXPECT_EQ(again.status, 70);
    EXPECT_EQ(ReadAll(board() / "TALVO.MSG"), broken);
    ExpectNoTemporaries();
    EXPECT_TRUE(ReadAll(talvo) == shipped);
}

// The operator's texts that UPDATE ALL replaced stay beside the result, and
// the last screen says where, before the board is started.
TEST_F(InstallerRun, UpdateAllKeepsTheOperatorsFileAndSaysWhere) {
    Session first;
    FreshInstall(first);
    ASSERT_EQ(first.status, 0) << first.last();
    WriteAll(board() / "VAVIVA.CFG", kConfig);
    const std::string mine =
        Replaced(ReadAll(board() / "TALVO.MSG"), "Tidings (L,R,N,P,U,A,M,W,D,S,T,?,X):", "Harbour (L,R,N,P,U,A,M,W,D,S,T,?,X):");
    WriteAll(board() / "TALVO.MSG", mine);

    Session upgrade;
    upgrade.keys({key::kEnter, key::kEnter, key::kEnter, 'x', key::kEsc, 'q'});  // UPDATE ALL
    Install(upgrade);
    ASSERT_EQ(upgrade.status, 0) << upgrade.last();
    EXPECT_TRUE(ReadAll(board() / "TALVO.MSG.OLD") == mine) << "his file was not kept";
    EXPECT_EQ(ReadAll(board() / "TALVO.MSG").find("Harbour (L,R"), std::string::npos) << "UPDATE ALL kept his text";
    EXPECT_NE(upgrade.last().find("Installation complete!"), std::string::npos) << upgrade.last();
    EXPECT_NE(upgrade.last().find("Your old TALVO.MSG is kept as TALVO.MSG.OLD"), std::string::npos) << upgrade.last();
    EXPECT_EQ(upgrade.bios.pending(), "TS\r") << "the board is still started";
    EXPECT_EQ(upgrade.backend.pending(), 0u);
}

// A disk that lacks an archive the release counts is an error, never an
// installation that says it is complete.
TEST_F(InstallerRun, AMissingArchiveStopsBeforeAnythingIsUnzipped) {
    Session first;
    FreshInstall(first);
    ASSERT_EQ(first.status, 0) << first.last();
    const std::string texts = ReadAll(board() / "TALVO.MSG");
    fs::remove(disks_ / "DISK2" / "TESSERA.ZIP");
    fs::remove(disks_ / "DISK2" / "pkunzip.exe");

    Session upgrade;
    upgrade.arguments = {"NOBBS"};
    upgrade.keys({key::kEnter, key::kEnter, 'x', key::kEsc, 'q'});
    Install(upgrade);
    EXPECT_EQ(upgrade.status, 70);
    EXPECT_FALSE(upgrade.saw("Installation complete!"));
    const std::string shown = ScreenLog::Text(upgrade.backend.cells());
    EXPECT_NE(shown.find("an archive is missing or damaged"), std::string::npos) << shown;
    EXPECT_NE(ReadAll(board() / "PAXCAT.OUT").find("an archive is missing"), std::string::npos);
    EXPECT_TRUE(ReadAll(board() / "TALVO.MSG") == texts) << "his texts changed";
    ExpectNoTemporaries();
}

// The old directory of the predecessor: a CHECK distribution, and a \RIZE6
// that is the destination (state 1) or lies on its drive (state 2).
class OldDirectoryRun : public InstallerRun {
protected:
    // The base class must run first, as it creates the folders used here. NOBBS has to stand
    // before CHECK, for the reverse order sets neither option. Replace keeps the changed
    // identification file out of the build's disk. The file in RIZE6 lets the tests follow the old
    // directory by its contents.
    void SetUp() override {
        InstallerRun::SetUp();
        Replace(disks_ / "DISK1" / "disk1.did",
                Replaced(ReadAll(fs::path(TIDINGS_DIST_DISKS) / "DISK1" / "disk1.did"), "English/ANSI",
                         "English/ANSI NOBBS CHECK"));
        fs::create_directory(driveC_ / "RIZE6");
        WriteAll(driveC_ / "RIZE6" / "OLD.DAT", "the old board");
    }
    // Types `text` over the destination field's default.
    static void Destination(Session& run, const std::string& text) {
        run.backend.push(key::kHome);
        for (int i = 0; i < 45; ++i) run.backend.push(key::kDel);
        run.backend.type(text);
        run.backend.push(key::kEnter);
    }
    // Backspace deletes to the left, so this relies on the cursor standing behind the name
    // offered; nine presses clear up to nine characters.
    static void Name(Session& run, const std::string& text) {
        for (int i = 0; i < 9; ++i) run.backend.push(key::kBackspace);
        run.backend.type(text);
        run.backend.push(key::kEnter);
    }
};

TEST_F(OldDirectoryRun, DestinationItselfIsRenamed) {
    // Asked, renamed to NEWBBS after RIZE6 is refused; the disk prompt then
    // shows the installation goes on in the renamed directory.
    Session run;
    run.keys({key::kEnter});
    Destination(run, "C:\\RIZE6");
    run.keys({key::kEnter});
    // The same name in small letters must be refused too, as the comparison ignores case.
    Name(run, "rize6");
    run.keys({'x', key::kEnter});
    Name(run, "newbbs");
    run.keys({key::kEsc});
    Install(run);
    // The status is that of the ESC at the disk prompt, which ends the run after the rename has
    // been made.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.saw("holds The Prime BBS V6.x."));
    EXPECT_TRUE(run.saw("something other than C:\\RIZE6."));
    EXPECT_TRUE(run.saw("Error!  Directory names cannot match!"));
    EXPECT_NE(run.last().find("Please insert disk 2"), std::string::npos) << run.last();
    EXPECT_NE(run.last().find("C:\\NEWBBS"), std::string::npos) << "the destination box shows the new path";
    EXPECT_FALSE(fs::exists(driveC_ / "RIZE6"));
    // The directory was renamed and not made anew: the old file is in it, and the archives of disk
    // 1 were copied there as well.
    EXPECT_EQ(ReadAll(driveC_ / "NEWBBS" / "OLD.DAT"), "the old board");
    EXPECT_TRUE(fs::exists(driveC_ / "NEWBBS" / "TALVO.ZIP"));
    EXPECT_EQ(run.endedIn, driveC_ / "NEWBBS");
}

TEST_F(OldDirectoryRun, OldDirectoryOnTheDriveBecomesTheDestination) {
    Session run;
    // Source and destination as offered; the third Enter accepts the offer to rename the old
    // directory.
    run.keys({key::kEnter, key::kEnter, key::kEnter});
    // The new name is that of the default destination, so the old board's directory itself becomes
    // the place that is installed into.
    Name(run, "VAVIVA");
    run.keys({key::kEsc});
    Install(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.saw("installed in C:\\RIZE6.  As an option, you can install"));
    EXPECT_FALSE(fs::exists(driveC_ / "RIZE6"));
    EXPECT_EQ(ReadAll(board() / "OLD.DAT"), "the old board");
    EXPECT_TRUE(fs::exists(board() / "TALVO.ZIP"));
}

TEST_F(OldDirectoryRun, NewNameThatHoldsFilesKeepsTheOriginalDestination) {
    fs::create_directory(driveC_ / "TAKEN");
    // One file is enough to make the directory unfit as a new name.
    WriteAll(driveC_ / "TAKEN" / "MINE.TXT", "mine");
    Session run;
    run.keys({key::kEnter, key::kEnter, key::kEnter});
    Name(run, "TAKEN");
    run.keys({'x', key::kEnter, key::kEsc});
    Install(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.saw("contains one or more files."));
    // After the refusal neither directory has changed, and the archives have gone to C:\VAVIVA as
    // first chosen.
    EXPECT_EQ(ReadAll(driveC_ / "RIZE6" / "OLD.DAT"), "the old board");
    EXPECT_EQ(ReadAll(driveC_ / "TAKEN" / "MINE.TXT"), "mine");
    EXPECT_TRUE(fs::exists(board() / "TALVO.ZIP"));
}

TEST_F(OldDirectoryRun, EscapeInTheRenameDialogs) {
    struct Case {
        const char* where;
        std::vector<uint16_t> keys;
        // ESC in these two dialogs leaves with 2, unlike the 1 of the other prompts.
        int status;
    } cases[] = {
        {"rename question", {key::kEnter, key::kEnter, key::kEsc}, 2},
        {"new name", {key::kEnter, key::kEnter, key::kEnter, key::kEsc}, 2},
    };
    // The rounds share one folder. This works because neither ESC renames anything, so RIZE6 is
    // still there for the second round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Session run;
        for (uint16_t k : c.keys) run.backend.push(k);
        Install(run);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(ReadAll(driveC_ / "RIZE6" / "OLD.DAT"), "the old board");
    }
    // The not-empty box: ESC is 1.
    fs::create_directory(driveC_ / "TAKEN");
    WriteAll(driveC_ / "TAKEN" / "MINE.TXT", "mine");
    Session run;
    run.keys({key::kEnter, key::kEnter, key::kEnter});
    Name(run, "TAKEN");
    run.keys({key::kEsc});
    Install(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadAll(driveC_ / "RIZE6" / "OLD.DAT"), "the old board");
}

TEST_F(OldDirectoryRun, AnswerNoChangesNothing) {
    Session run;
    // The n changes the answer to No and Enter confirms it; the ESC then meets the disk prompt.
    run.keys({key::kEnter, key::kEnter, 'n', key::kEnter, key::kEsc});
    Install(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(fs::is_directory(driveC_ / "RIZE6"));
    EXPECT_TRUE(fs::exists(board() / "TALVO.ZIP"));
    // The rename dialog must be gone from the screen by the time the installation goes on.
    EXPECT_EQ(run.last().find("Directory Rename?"), std::string::npos) << run.last();
}

}  // namespace
}  // namespace tidings::flow
