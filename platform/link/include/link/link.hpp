// The client's link to the host: every exchange of the client windows with
// a module goes through one Link, which speaks the client/server wire
// (platform/cslink) to the host's listener.
//
// Threading.  A Link and its CallBacks live on the window thread and are
// called only there; the program has a QCoreApplication (a QApplication
// for the log-on dialog).  The socket belongs to a worker thread of the Link;
// requests are queued to it and run one after the other, so a request
// started while another waits goes on the wire after it, never between its
// frames.  A waiting operation (SendRequest and the other calls marked
// "waits") runs a nested event loop until its answer is back: the windows
// repaint and take input meanwhile, and may start further requests, which
// queue; an inner wait returns before the one it interrupted.  A reply
// that comes within a fraction of a millisecond is picked up without the
// nested loop (the window thread spins that long, then blocks up to 2 ms).
// Events are emitted on the window thread, from the event loop, never from
// inside the call that started the work, and in the order the host sent
// what caused them.
//
// Ownership.  The Link owns its worker and the connection; Close() (or the
// destructor) logs off and joins the worker.  A CallBack may be destroyed
// at any time: the events that were meant for it are dropped.  The main
// window given to RegisterClientApp is only borrowed (as the parent of the
// log-on dialog) and may go first.
//
// Bounds.  Each wait on the host is bounded by waitSeconds() (the setting
// "Link/WaitSeconds", 30 by default): when the host sends nothing for that
// long, or stops taking what the link sends, the operation fails (a text
// request answers FailedText(), a download an empty text), the connection
// is dropped and every CallBack gets "Connection down".  A later
// ConnectProfile() connects again.
//
// Texts.  Request and reply texts are 8-bit on the wire; the link maps byte
// n to the character U+00nn and back, so the marker character 236 of a
// failed text request stays character 236.  A request character above
// U+00FF travels as "?".
//
// Passwords.  ConnectProfile takes the password from --password-file, from
// the environment variable TSLINK_PASSWORD, from the system keyring (when
// the user chose "remember" and a keyring is there) or from the log-on
// dialog, in that order; it is never written to the settings.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <span>
#include <type_traits>
#include <vector>

class QCommandLineParser;
class QSettings;
class QWidget;

namespace hostlink {

class Link;
class WireThread;

// The notification texts, compared whole by the client.
inline constexpr const char* kDynapakReceived = "Dynapak received";
inline constexpr const char* kNoMoreDynapaks = "No more dynapaks";
inline constexpr const char* kSessionShutdown = "Session shutdown";
inline constexpr const char* kConnectionDown = "Connection down";

// The answer of a text request that failed: one character of code 236.
QString FailedText();

// The callback control: one Event per notification, with its text.  A
// CallBack belongs to the Link it was made with.  The events of a stream or an upload go to the CallBack it was started
// with; "Connection down" and "Session shutdown" go to every CallBack of
// the link.  During the Event, Link::EventRequestText, EventReplyText and
// ReadStreamPacket answer for it.
class CallBack : public QObject {
    Q_OBJECT
public:
    explicit CallBack(Link& link, QObject* parent = nullptr);

signals:
    void Event(const QString& text);
};

// What SendRequestWithRecord carries beside the request text.
struct Item {
    enum Kind { Record, Text, File } kind = Text;
    QByteArray record;   // Record: the bytes in this machine's order, in the layout the host registered
    QString text;        // Text
    QString path;        // File: a local file to upload
    static Item OfRecord(std::span<const char> bytes);
    template <typename Record>
        requires std::is_trivially_copyable_v<Record>
    static Item OfRecord(const Record& r) {
        return OfRecord(std::span<const char>(reinterpret_cast<const char*>(&r), sizeof r));
    }
    static Item OfText(const QString& text);
    static Item OfFile(const QString& localPath);
};

// Where a profile connects.  The password is not part of it.
struct Profile {
    QString host = QStringLiteral("127.0.0.1");
    int port = 2324;
    QString userId;
    bool rememberPassword = false;  // the password is kept in the keyring
};

class Link : public QObject {
    Q_OBJECT
public:
    // settingsFile: an INI file for the settings; empty: the user's own
    // store (organisation "Tidings", application "TALVO000").
    explicit Link(const QString& settingsFile = {}, QObject* parent = nullptr);
    ~Link() override;  // Close()s
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // ---- the command line: --host, --port, --user, --profile, --password-file
    static void AddCommandLineOptions(QCommandLineParser& parser);
    // Overrides the profile for this run; false with the reason when an
    // option is malformed.
    bool ApplyCommandLine(const QCommandLineParser& parser, QString* error);

    // ---- the operations the windows use ------------------------------------
    // Remembers the application and the main window (the parent of the
    // log-on dialog) and connects with the profile "default" unless
    // connected.  False when there is no connection (the user cancelled
    // the log-on or it failed).
    bool RegisterClientApp(const QString& application, QWidget* mainWindow);
    // Waits.  Whether the host runs the registered application.
    bool ModuleOnDeck();
    // Waits.  The reply text; FailedText() when the request fails or the
    // module does not serve it.  A request of the form (f="PATH")REQUEST
    // stores the file the module's reply names as PATH (written beside it
    // under a temporary name, renamed over PATH only when whole) and
    // answers the module's text, or an empty text when nothing was stored.
    QString SendRequest(const QString& request);
    // Waits.  Copies the record reply into `record` (as much as fits) and
    // returns the number of bytes received; 0 when the reply is no record.
    int SendRequestForRecord(const QString& request, std::span<char> record);
    template <typename Record>
        requires std::is_trivially_copyable_v<Record>
    int SendRequestForRecord(const QString& request, Record& r) {
        return SendRequestForRecord(request, std::span<char>(reinterpret_cast<char*>(&r), sizeof r));
    }
    // Waits.  The module's reply text; FailedText() on failure.  A File
    // item is uploaded and answers the module's reply to the upload's end.
    QString SendRequestWithRecord(const QString& request, const Item& item);
    // Returns at once: a transfer number above 0, or 0 when the upload
    // cannot start (not connected).  The outcome comes as one event to
    // `events` ("Write ok", "Write may be incomplete", "Write denied",
    // "Write denied (file not found)", "Write denied (I/O error)",
    // "Request aborted"); EventReplyText() then gives the module's reply.
    int RequestWithFile(const QString& request, const QString& localPath, CallBack& events);
    // Returns at once; false when the stream cannot start (not connected,
    // maxPackets not from 1 to 999).  Then one "Dynapak received" per
    // packet and "No more dynapaks" at the end, also when the stream fails.
    bool StartPacketStream(const QString& request, const QString& streamName, int maxPackets, CallBack& events);
    // During "Dynapak received": copies that packet (as much as fits) and
    // returns its size; 0 outside such an event.
    int ReadStreamPacket(std::span<char> record) const;
    template <typename Record>
        requires std::is_trivially_copyable_v<Record>
    int ReadStreamPacket(Record& r) const {
        return ReadStreamPacket(std::span<char>(reinterpret_cast<char*>(&r), sizeof r));
    }
    // During an event: the text of the request it belongs to (for a stream
    // packet, the request that packet answers); empty for "Connection down"
    // and "Session shutdown" and outside events.
    QString EventRequestText() const;
    // During an upload's outcome event: the module's reply text.
    QString EventReplyText() const;
    bool IsConnected() const;
    // Waits.  Connects now (after closing a connection that is up).  The
    // name "default" means the profile of this run: the stored profile the
    // command line named (or "default"), with the command line's host, port
    // and user on top.  True when connected.
    bool ConnectProfile(const QString& profile);
    // Logs off and stops the worker; safe to call twice.  At program end.
    void Close();
    // Why the last operation failed, for a caller that shows it.
    QString lastError() const { return lastError_; }

    // ---- settings ------------------------------------------------------------
    // Keys of the store: Profiles/NAME/{Host,Port,UserID,RememberPassword},
    // Link/WaitSeconds, Windows/NAME/{Geometry,LastDirectory}.
    Profile ReadProfile(const QString& name) const;  // as stored, without the command line
    // The profile "default" of this run: as ConnectProfile("default") uses it.
    Profile RunProfile() const;
    // Whether the password comes from --password-file or TSLINK_PASSWORD,
    // so that no log-on dialog has told the user why a log-on failed.
    bool PasswordGiven() const;
    void WriteProfile(const QString& name, const Profile& profile);
    int waitSeconds() const;
    void setWaitSeconds(int seconds);  // 1 to 3600; takes effect at the next connection
    // Window positions and the directory last used by a file dialog, per
    // user, under a window name ("Main", "Browser", "Article", "TextImport").
    void SaveWindowPosition(const QString& window, const QWidget& widget);
    bool RestoreWindowPosition(const QString& window, QWidget& widget) const;
    QString LastDirectory(const QString& window) const;
    void SetLastDirectory(const QString& window, const QString& directory);

private:
    friend class CallBack;
    friend class WireThread;
    struct EventState {
        QString text, request, reply;
        std::string packet;
        bool isPacket = false;
        std::string packetRequest;  // a packet's request, as the wire had it
    };
    struct Run;  // the command line's overrides
    template <typename R, typename Work>
    R Wait(Work work, R failed);
    void Emit(const QPointer<CallBack>& target, EventState state);
    void Deliver(const std::vector<QPointer<CallBack>>& to, EventState state);
    void Lost(unsigned generation, bool shutdown);
    bool Connect(const Profile& profile, const QString& password, QString* error);
    bool AskPassword(const QString& profileName, Profile& profile);
    QString ResolvedProfileName(const QString& name) const;

    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<Run> run_;
    std::unique_ptr<WireThread> wire_;
    QString application_;
    QPointer<QWidget> mainWindow_;
    std::vector<QPointer<CallBack>> callbacks_;
    std::vector<EventState> events_;  // the events being delivered, innermost last
    bool connected_ = false;
    unsigned generation_ = 0;  // of the connection; a loss of an older one is stale
    int nextTransfer_ = 1;
    int waiting_ = 0;  // nested waits in progress
    QString lastError_;
};

}  // namespace hostlink
