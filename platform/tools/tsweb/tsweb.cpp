// tsweb: the board's public news on the web and as an Atom feed.  It logs
// on to the board's client/server port as one account (WebUser=, "Guest")
// and shows what that account may read, nothing more.  `tsweb --help`.
#include "board_view.hpp"
#include "pages.hpp"
#include "rtf_html.hpp"
#include "web_server.hpp"
#include "web_settings.hpp"

#include <QGuiApplication>
#include <QMetaObject>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace {

const char* kUsage =
    "usage: tsweb [-d DIR] [--port PORT] [--address ADDRESS] [--board-port PORT]\n"
    "\n"
    "Serves the news of the board in DIR (default: the current directory) over HTTP:\n"
    "the article list at /, each article at /article/N, the feed at /feed.atom.\n"
    "Settings come from DIR/VAVIVA.CFG: WebPort= (0, the default, is off), WebAddress=,\n"
    "WebUser= (Guest), WebPasswordFile=, and the limits described in SETTINGS.md.\n"
    "\n"
    "  --port PORT         listen here instead of WebPort= (0: the system picks one)\n"
    "  --address ADDRESS   listen on this address instead of WebAddress=\n"
    "  --board-port PORT   the board's client/server port instead of ClientPort=\n";

// Returns 2 so that main can end with `return Usage(...)`. Status 1 is left for failures of the
// files, the scratch folder or the listening socket.
int Usage(const std::string& why) {
    std::cerr << "tsweb: " << why << "\n" << kUsage;
    return 2;
}

// The whole text must be the number: for "80x" strtol stops at the x, so *end is not zero and the
// text is refused. Empty text needs its own test, since there *end is zero as well. On failure
// `out` keeps its value.
bool Port(const std::string& text, int& out) {
    char* end = nullptr;
    long p = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || p < 0 || p > 65535) return false;
    out = static_cast<int>(p);
    return true;
}

// The machine's name cut down to lower-case letters, digits, dots and hyphens: "News_Box" gives
// "newsbox". If nothing is left, "localhost" stands in.
std::string Authority() {
    char name[256] = {};
    // One byte less than the array, so the last zero stays as terminator even if the name is cut
    // short.
    gethostname(name, sizeof name - 1);
    std::string out;
    for (unsigned char c : std::string(name))
        if (std::isalnum(c) || c == '.' || c == '-') out += static_cast<char>(std::tolower(c));
    return out.empty() ? "localhost" : out;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = ".";
    // Optional, because 0 is a real value here: --port 0 asks for a port of the system's choosing,
    // which differs from no --port at all.
    std::optional<int> port, boardPort;
    std::optional<std::string> address;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves `i` on to the value, so the loop does not read it as the next option.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        int p = 0;
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "-d") {
            if (!value(v)) return Usage("-d needs a directory");
            dir = v;
        } else if (a == "--port") {
            if (!value(v) || !Port(v, p)) return Usage("--port needs a port number");
            port = p;
        } else if (a == "--board-port") {
            if (!value(v) || !Port(v, p) || p == 0) return Usage("--board-port needs a port number");
            boardPort = p;
        } else if (a == "--address") {
            if (!value(v)) return Usage("--address needs a value");
            address = v;
        } else {
            return Usage("unknown argument " + a);
        }
    }
    std::vector<std::string> problems;
    tsweb::WebSettings settings = tsweb::ReadWebSettings(dir / "VAVIVA.CFG", problems);
    for (const std::string& p : problems) std::cerr << "tsweb: " << p << "\n";
    if (!std::filesystem::is_regular_file(dir / "VAVIVA.CFG")) return 1;
    if (port) settings.port = *port;
    if (address) settings.address = *address;
    if (boardPort) settings.boardPort = *boardPort;
    tsweb::SetTextCodePage(settings.textCodePage);
    // WebPort=0 alone ends quietly with status 0; --port 0 passes, because `port` is then set.
    if (settings.port == 0 && !port) {
        std::cerr << "tsweb: WebPort= is 0 in " << (dir / "VAVIVA.CFG").string() << ": the web side is off\n";
        return 0;
    }
    if (settings.boardPort == 0) {
        std::cerr << "tsweb: ClientPort= is 0 (a port the board picks at each start): give it with --board-port\n";
        return 2;
    }

    tsweb::BoardOptions board;
    board.address = settings.boardAddress;
    board.port = settings.boardPort;
    board.user = settings.user;
    board.refreshSeconds = settings.refreshSeconds;
    if (!settings.passwordFile.empty()) {
        std::filesystem::path file = settings.passwordFile;
        // A relative path counts from the board's folder, not from the current directory.
        if (file.is_relative()) file = dir / file;
        std::ifstream in(file);
        if (!in || !std::getline(in, board.password)) {
            std::cerr << "tsweb: cannot read the password file " << file.string() << " (WebPasswordFile=)\n";
            return 1;
        }
        // getline drops only the line feed, so a file with CRLF line ends would leave a carriage
        // return in the password.
        if (!board.password.empty() && board.password.back() == '\r') board.password.pop_back();
    }
    std::string scratch = (std::filesystem::temp_directory_path() / "tsweb-XXXXXX").string();
    // mkdtemp replaces the X's in place; from here `scratch` holds the real folder name.
    if (!mkdtemp(scratch.data())) {
        std::cerr << "tsweb: cannot make a scratch folder in " << std::filesystem::temp_directory_path().string() << "\n";
        return 1;
    }
    board.scratch = scratch;

    // The signals are taken by one thread; the others never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask, so it must be set before Qt or the server starts any; sigwait
    // below also needs both signals blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees just the program name and none of tsweb's options. It keeps a reference to this
    // variable, which must outlive `app`.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    int status = 0;
    {
        // The view and the server live in this inner block, so both are gone before the scratch
        // folder is removed.
        tsweb::BoardView view(board);
        // The rich-text reader runs on the Qt thread, one document at a time.
        tsweb::RichTextConverter convert = [&app](const std::string& rtf) {
            std::optional<std::string> html;
            // The caller blocks until the Qt thread has run the lambda, which is why capturing
            // locals by reference works. Called on the Qt thread itself, it would deadlock.
            QMetaObject::invokeMethod(&app, [&] { html = tsweb::RtfToHtml(rtf); }, Qt::BlockingQueuedConnection);
            return html;
        };
        tsweb::WebServer server(settings, view, convert, Authority());
        std::string error;
        if (!server.Bind(error)) {
            std::cerr << "tsweb: " << error << "\n";
            status = 1;
        } else {
            // endl flushes, so a reader of redirected output learns the port at once.
            std::cout << "tsweb: serving http://" << settings.address << ":" << server.port() << "/ with the news that "
                      << settings.user << " may read on the board at " << settings.boardAddress << " port "
                      << settings.boardPort << std::endl;
            // Qt's loop is told to quit only after Run has returned, so conversions asked for
            // meanwhile still find it running. The queued call also holds if Run returns before
            // exec starts.
            std::thread serving([&] {
                server.Run();
                QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            });
            // SIGINT or SIGTERM wakes this thread; Stop lets Run return, which in turn ends
            // app.exec.
            std::thread waiting([&] {
                int signal = 0;
                sigwait(&stopSignals, &signal);
                server.Stop();
            });
            app.exec();
            // The server has stopped (or never ran): end the signal thread too.
            kill(getpid(), SIGTERM);
            // If a signal had already woken this thread, the extra SIGTERM just stays pending,
            // since it is blocked everywhere.
            waiting.join();
            serving.join();
        }
    }
    std::error_code ec;
    // With `ec` a failed removal neither throws nor changes the exit status.
    std::filesystem::remove_all(scratch, ec);
    return status;
}
