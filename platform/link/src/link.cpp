/*
 * Turns calls made on the window thread into work for one worker thread and brings the answers
 * back, as return values or as CallBack events. A waiting call wraps its exchange in a lambda,
 * which Wait() submits and whose result comes back through a shared state; an upload with events
 * and a packet stream submit their work directly and post their events from it. When an exchange
 * fails, the work drops the connection, and Lost() tells the callbacks unless a newer connection
 * has begun. Connect() numbers the connections for that test, and ConnectProfile() decides where
 * the password comes from before calling it. Request and reply texts pass through Bytes() and
 * Text() on the way.
 */
#include <link/link.hpp>

#include "logon_dialog.hpp"
#include "password_store.hpp"
#include <link/board_text.hpp>
#include "wire_thread.hpp"

#include <cslink/download_form.hpp>

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QWidget>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace hostlink {
namespace {

// Also the answer of waitSeconds() when the stored setting is not a number or lies outside 1 to
// 3600.
constexpr int kDefaultWaitSeconds = 30;
// A wait first blocks this long for its answer, which spares a quick reply
// the round through the event loop; the window does not notice it.
constexpr auto kQuickReply = std::chrono::milliseconds(2);
// The spin comes before the blocking wait, so the window thread is held for about 2.3 ms at the
// longest before it goes back to handling events.
constexpr auto kSpin = std::chrono::microseconds(300);

// One turn of a short spin: stays on the processor (a yield would queue
// the thread behind every other one and come back late on a busy machine).
inline void Relax() { __builtin_ia32_pause(); }

// Windows-1252 is used in both directions, so byte 0x80 from the host appears as the euro sign and
// goes back as 0x80, and the failure marker, code 236, stays byte 236.
std::string Bytes(const QString& s) { return tidings_link::ToBoardText(s); }
QString Text(const std::string& s) { return tidings_link::FromBoardText(s); }

// The reply as the client reads a text: texts and status texts as they
// are; anything else is a failure.
QString ReplyText(const cslink::ReplyBody& r) {
    // A text or status reply that is empty gives an empty string, which a caller can tell from the
    // one-character failure marker. A record's bytes are decoded as if they were text, without
    // regard to its layout.
    switch (r.kind) {
    case cslink::ReplyKind::Text:
    case cslink::ReplyKind::Status:
    case cslink::ReplyKind::Record: return Text(r.data);
    case cslink::ReplyKind::Default:
    case cslink::ReplyKind::None: break;
    }
    return FailedText();
}

// A record reply in this machine's order.
std::string NativeRecord(const cslink::ReplyBody& r) {
    // An empty result stands for "no record", which is how SendRequestForRecord comes to return 0
    // for a text reply.
    if (r.kind != cslink::ReplyKind::Record) return {};
    // When the layout does not suit the number of bytes received, the conversion is skipped and
    // the bytes are handed on in the order they arrived.
    if (!cslink::LayoutProblem(r.layout, r.data.size()).empty()) return r.data;
    return cslink::WireToNative(r.data, r.layout);
}

// The form's marks are ASCII, so splitting the UTF-8 bytes splits the text.
bool SplitDownload(const QString& text, QString* path, QString* request) {
    // For a text that is not of the download form the answer is false and neither output is
    // touched, so the caller goes on with the request as an ordinary one.
    std::optional<cslink::DownloadForm> form = cslink::DecodeDownload(text.toStdString());
    if (!form) return false;
    *path = QString::fromStdString(form->path);
    *request = QString::fromStdString(form->request);
    return true;
}

// Bounds a send the host does not take: once the socket's buffer is full, a blocked send gives up
// after this many seconds instead of holding the worker for good.
void SetSendBound(cslink::Client& c, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(c.socketHandle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// The character U+00EC, whose code is 236. Callers compare with it, so it must stay a single
// character.
QString FailedText() { return QString(QChar(236)); }

CallBack::CallBack(Link& link, QObject* parent) : QObject(parent) {
    // A destroyed CallBack leaves a null pointer in the list, for it does not remove itself.
    // Clearing those here keeps the list from growing as windows come and go.
    std::erase_if(link.callbacks_, [](const QPointer<CallBack>& c) { return c.isNull(); });
    link.callbacks_.push_back(this);
}

// The bytes are copied into the item, so the caller's record may change or go out of scope as soon
// as this returns.
Item Item::OfRecord(std::span<const char> bytes) {
    Item i;
    i.kind = Record;
    i.record = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return i;
}
Item Item::OfText(const QString& text) {
    Item i;
    i.kind = Text;
    i.text = text;
    return i;
}
Item Item::OfFile(const QString& localPath) {
    Item i;
    i.kind = File;
    i.path = localPath;
    return i;
}

// The optional members tell "not given" from a value, so the stored profile shows through where
// the command line was silent. An empty passwordFile means that none was given.
struct Link::Run {
    QString profile = QStringLiteral("default");
    std::optional<QString> host, user;
    std::optional<int> port;
    QString passwordFile;
};

// An empty file name selects the user's own store, any other an INI file. The worker gets Lost()
// as its way to report a lost connection, with the generation the loss belongs to.
Link::Link(const QString& settingsFile, QObject* parent)
    : QObject(parent),
      settings_(settingsFile.isEmpty()
                    ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tidings"),
                                                  QStringLiteral("TALVO000"))
                    : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)),
      run_(std::make_unique<Run>()),
      wire_(std::make_unique<WireThread>(*this, [this](unsigned g, bool shutdown) { Lost(g, shutdown); })) {}

Link::~Link() { Close(); }

void Link::Close() {
    // A null wire_ marks a closed link. The second of two calls ends here, as does the
    // destructor's after an explicit Close().
    if (!wire_) return;
    // Closed from inside a wait (the window went while it waited): that
    // wait ends now instead of at its bound.  An upload or a stream in the
    // background is let finish.
    if (waiting_ > 0) wire_->Interrupt();
    // The worker is stopped before the pointer is cleared. From then on Wait() returns its failure
    // value at once and IsConnected() is false, which keeps uploads and streams from reaching for
    // the worker.
    wire_->Stop();
    wire_.reset();
    connected_ = false;
}

// ---- waiting ---------------------------------------------------------------------
template <typename R, typename Work>
R Link::Wait(Work work, R failed) {
    // Shared by the window thread and the work, so that it outlives whichever finishes first. If
    // the event loop ends early, the worker still has somewhere to put its late result.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false, looping = false;
        std::atomic<bool> quick{false};  // done, for the spin
        QEventLoop* loop = nullptr;  // window thread only
        std::optional<R> result;
    };
    if (!wire_) return failed;
    auto state = std::make_shared<State>();
    // The exchange runs on the worker without the lock held; the lock covers just the handing over
    // of the result. What a caller's lambda captures must be held by value, since the work may
    // outlast the call.
    wire_->Submit([state, work = std::move(work)](WireThread& w) mutable {
        R r = work(w);
        bool post;
        {
            // Setting done and reading looping under one lock settles who wakes whom. Either the
            // window thread sees done and never starts a loop, or it has set looping first and the
            // worker knows that it must post a quit.
            std::lock_guard lock(state->mutex);
            state->result = std::move(r);
            state->done = true;
            post = state->looping;
        }
        // Set after the result is stored and the lock released, so a window thread that leaves the
        // spin finds done already true and passes straight through the wait below.
        state->quick.store(true, std::memory_order_release);
        state->cv.notify_one();
        if (post)
            w.Post([state] {
                // Runs on the window thread, the one that sets and clears this pointer. It is null
                // when the loop has already ended for another reason, and then there is nothing
                // left to quit.
                if (state->loop) state->loop->quit();
            });
    });
    // A quick reply is caught spinning, then by the condition; only a slow
    // one goes the round through the event loop.
    auto until = std::chrono::steady_clock::now() + kSpin;
    while (!state->quick.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) Relax();
    {
        std::unique_lock lock(state->mutex);
        // The predicate is tested before blocking, so an answer that came between the spin and the
        // lock is not missed. After 2 ms without one, looping is set while the lock is still held,
        // which the worker's side relies on.
        if (!state->cv.wait_for(lock, kQuickReply, [&] { return state->done; })) state->looping = true;
    }
    if (state->looping) {
        // The window goes on meanwhile; an inner wait started from here
        // returns first, and this loop ends after it.
        QEventLoop loop;
        // Set before exec(), and so before any posted quit can run. If the quit arrives while an
        // inner wait has its own loop running, this loop is marked to end and returns once the
        // inner one has.
        state->loop = &loop;
        // Close() reads this count to learn that it was called from inside a wait and must
        // interrupt the exchange. Since Close() may clear wire_ during exec(), nothing after the
        // loop may use the worker.
        ++waiting_;
        loop.exec();
        --waiting_;
        state->loop = nullptr;
    }
    // Locked again because a loop that ended early may find the worker just storing its result.
    // Without a result the caller gets its failure value.
    std::lock_guard lock(state->mutex);
    return state->result ? std::move(*state->result) : failed;
}

// ---- events ----------------------------------------------------------------------
void Link::Emit(const QPointer<CallBack>& target, EventState state) {
    // Tested when the event is delivered, not when the work was started, so a CallBack destroyed
    // in between simply gets nothing.
    if (!target) return;  // its window is gone
    Deliver({target}, std::move(state));
}

void Link::Deliver(const std::vector<QPointer<CallBack>>& to, EventState state) {
    // The events form a stack because a handler may start a waiting request, whose loop can
    // deliver another event. The Event... getters and ReadStreamPacket read the top, and the pop
    // below gives the outer handler its own event back.
    events_.push_back(std::move(state));
    // Copied out because a nested delivery may grow the vector and move its elements while this
    // event is still being emitted.
    const QString text = events_.back().text;
    // The pointer is tested anew on each turn, since one handler may destroy a CallBack further
    // down the list.
    for (auto& c : to)
        if (c) emit c->Event(text);
    events_.pop_back();
}

void Link::Lost(unsigned generation, bool shutdown) {
    // A loss counts once, and only for the current connection. If connection 1 breaks while
    // Connect() has already begun number 2, the late report carries 1 and is dropped; a second
    // report for 2 finds connected_ false.
    if (generation != generation_ || !connected_) return;
    connected_ = false;
    lastError_ = QString::fromLatin1(shutdown ? kSessionShutdown : kConnectionDown);
    std::vector<QPointer<CallBack>> every = callbacks_;  // a handler may add one
    Deliver(every, {QString::fromLatin1(shutdown ? kSessionShutdown : kConnectionDown), {}, {}, {}, false});
}

int Link::ReadStreamPacket(std::span<char> record) const {
    // Outside an event, or during one that is not a packet, nothing is copied and the answer is 0.
    if (events_.empty() || !events_.back().isPacket) return 0;
    const std::string& p = events_.back().packet;
    // Copies what fits but returns the full size: a 60-byte packet read into a 40-byte record
    // fills 40 bytes and answers 60, so the caller can see that it was cut.
    std::memcpy(record.data(), p.data(), std::min(record.size(), p.size()));
    return static_cast<int>(p.size());
}

QString Link::EventRequestText() const {
    if (events_.empty()) return QString();
    const EventState& e = events_.back();
    // A packet keeps its request as wire bytes and is converted here, on demand, which spares a
    // long stream one conversion per packet.
    return e.isPacket ? Text(e.packetRequest) : e.request;
}
QString Link::EventReplyText() const { return events_.empty() ? QString() : events_.back().reply; }

// Both sides must agree: connected_ is the window thread's view and alive() the worker's. wire_ is
// tested before it is used because Close() clears it.
bool Link::IsConnected() const { return connected_ && wire_ && wire_->alive(); }

// ---- the operations ------------------------------------------------------------
bool Link::RegisterClientApp(const QString& application, QWidget* mainWindow) {
    // The name is stored first because it goes to the host with the requests made later. An empty
    // name is refused without connecting.
    application_ = application;
    mainWindow_ = mainWindow;
    if (application.isEmpty()) return false;
    return IsConnected() || ConnectProfile(QStringLiteral("default"));
}

bool Link::ModuleOnDeck() {
    std::string app = Bytes(application_);
    return Wait(
        [app](WireThread& w) {
            // A host of the first version cannot be asked; its connection is
            // no worse for it.
            if (!w.client() || w.client()->version() < 2) return false;
            // Status code 1 alone means yes. A failed exchange also answers false, but drops the
            // connection as well.
            auto r = w.client()->OnDeck(app);
            if (!r.ok()) w.Drop(r.status().message());
            return r.ok() && r->kind == cslink::ReplyKind::Status && r->code == 1;
        },
        false);
}

QString Link::SendRequest(const QString& request) {
    std::string app = Bytes(application_);
    QString path, inner;
    // A download answers an empty text on failure, while an ordinary request answers FailedText();
    // the two paths must keep their own failure values.
    if (SplitDownload(request, &path, &inner)) {
        if (path.isEmpty()) return QString();  // nowhere to store the file: a failed download
        std::string local = QFile::encodeName(path).toStdString(), text = Bytes(inner);
        return Wait(
            [app, local, text](WireThread& w) {
                if (!w.client()) return QString();
                auto t = w.client()->Download(app, text, local);
                if (!t.ok()) w.Drop(t.status().message());
                // An exchange that went through but did not end in a whole file gives an empty
                // text and leaves the connection up; a failed exchange has dropped it just above.
                if (!t.ok() || t->outcome != cslink::Outcome::WriteOk) return QString();
                return Text(t->reply.data);
            },
            QString());
    }
    std::string text = Bytes(request);
    return Wait(
        [app, text](WireThread& w) {
            if (!w.client()) return FailedText();
            auto r = w.client()->Request(app, text);
            if (!r.ok()) w.Drop(r.status().message());
            return r.ok() ? ReplyText(*r) : FailedText();
        },
        FailedText());
}

int Link::SendRequestForRecord(const QString& request, std::span<char> record) {
    std::string app = Bytes(application_), text = Bytes(request);
    std::string got = Wait(
        [app, text](WireThread& w) {
            if (!w.client()) return std::string();
            auto r = w.client()->Request(app, text);
            if (!r.ok()) w.Drop(r.status().message());
            return r.ok() ? NativeRecord(*r) : std::string();
        },
        std::string());
    // The copy happens here, after the wait, so the worker never touches the caller's buffer. The
    // return value is the size received, which may be more than was copied.
    std::memcpy(record.data(), got.data(), std::min(record.size(), got.size()));
    return static_cast<int>(got.size());
}

QString Link::SendRequestWithRecord(const QString& request, const Item& item) {
    std::string app = Bytes(application_), name = Bytes(request);
    // A file goes as an upload and does not use the wire item below. The answer is the module's
    // reply; the outcome of the upload is not reported separately.
    if (item.kind == Item::File) {
        std::string local = QFile::encodeName(item.path).toStdString();
        return Wait(
            [app, name, local](WireThread& w) {
                if (!w.client()) return FailedText();
                auto t = w.client()->Upload(app, name, local);
                if (!t.ok()) w.Drop(t.status().message());
                return t.ok() ? ReplyText(t->reply) : FailedText();
            },
            FailedText());
    }
    cslink::Item wireItem;
    if (item.kind == Item::Record) {
        // Without rows: the host converts it in the layout registered for
        // the packet.
        wireItem.kind = cslink::ItemKind::Record;
        // Assigned with an explicit size because a record may hold zero bytes.
        wireItem.data.assign(item.record.constData(), static_cast<size_t>(item.record.size()));
    } else {
        wireItem.kind = cslink::ItemKind::Text;
        wireItem.data = Bytes(item.text);
    }
    return Wait(
        [app, name, wireItem](WireThread& w) {
            if (!w.client()) return FailedText();
            auto r = w.client()->Packet(app, name, wireItem);
            if (!r.ok()) w.Drop(r.status().message());
            return r.ok() ? ReplyText(*r) : FailedText();
        },
        FailedText());
}

int Link::RequestWithFile(const QString& request, const QString& localPath, CallBack& events) {
    // Checked before submitting because 0 promises the caller that no event will follow. Once the
    // work is queued, one outcome event is posted on either path.
    if (!IsConnected()) {
        lastError_ = QStringLiteral("not connected");
        return 0;
    }
    std::string app = Bytes(application_), name = Bytes(request), local = QFile::encodeName(localPath).toStdString();
    QPointer<CallBack> target(&events);
    auto emitTo = std::make_shared<QPointer<CallBack>>(target);  // copied only on the window thread
    wire_->Submit([this, app, name, local, request, emitTo](WireThread& w) {
        // The outcome starts as aborted and is replaced only when the upload returns a result, so
        // a broken exchange and a connection lost while the work was queued both report "Request
        // aborted".
        std::string outcome = cslink::OutcomeText(cslink::Outcome::RequestAborted), reply;
        if (w.client()) {
            auto t = w.client()->Upload(app, name, local);
            if (t.ok()) {
                outcome = cslink::OutcomeText(t->outcome);
                if (t->reply.kind == cslink::ReplyKind::Text || t->reply.kind == cslink::ReplyKind::Status) reply = t->reply.data;
            }
            // The outcome goes out before the loss it may have caused.
            w.Post([this, emitTo, request, outcome, reply] {
                Emit(*emitTo, {QString::fromLatin1(outcome.c_str()), request, Text(reply), {}, false});
            });
            if (!t.ok()) w.Drop(t.status().message());
            return;
        }
        w.Post([this, emitTo, request, outcome] { Emit(*emitTo, {QString::fromLatin1(outcome.c_str()), request, {}, {}, false}); });
    });
    // Counting starts at 1, which leaves 0 free to mean "not started". The number is not part of
    // the event.
    return nextTransfer_++;
}

bool Link::StartPacketStream(const QString& request, const QString& streamName, int maxPackets, CallBack& events) {
    // Refused here, before anything is queued, so a false return means that no packet and no end
    // event will come.
    if (!IsConnected() || maxPackets < 1 || maxPackets > cslink::kMaxStreamPackets) {
        lastError_ = IsConnected() ? QStringLiteral("a stream carries 1 to 999 packets") : QStringLiteral("not connected");
        return false;
    }
    std::string app = Bytes(application_), text = Bytes(request), name = Bytes(streamName);
    // The worker passes this pointer along by its shared owner and leaves the QPointer inside to
    // the window thread, where Emit() tests it.
    auto emitTo = std::make_shared<QPointer<CallBack>>(&events);
    // The packets' events; the stream's last post keeps it until they ran.
    auto sink = std::make_shared<WireThread::PacketSink>([this, emitTo](const WireThread::Packet& p) {
        // The event's name is shared, and the request text is made a
        // QString only if the window asks for it.
        static const QString received = QString::fromLatin1(kDynapakReceived);
        Emit(*emitTo, {received, {}, {}, p.record, true, p.request});
    });
    wire_->Submit([this, app, text, name, maxPackets, request, emitTo, sink](WireThread& w) {
        if (w.client()) {
            int count = 0;
            cslink::Client* c = w.client();
            // Runs on the worker for the whole length of the stream, so requests queued meanwhile
            // wait for its end. The lambda's references to count and c hold because it is called
            // during this call.
            auto r = c->Stream(
                app, text, name, maxPackets,
                [&](const cslink::StreamPacketMsg& p) {
                    // A host that goes on past the limit is cut off.
                    if (++count > maxPackets) return c->Interrupt();
                    // Asked before the packet is posted, so that the flag tells whether another
                    // message is already waiting behind this one.
                    bool more = c->messageWaiting();
                    // A record is converted to this machine's order here on the worker; another
                    // kind of reply is passed on as the bytes that came.
                    if (p.reply.kind == cslink::ReplyKind::Record) w.PostPacket(*sink, NativeRecord(p.reply), p.requestText, more);
                    else w.PostPacket(*sink, p.reply.data, p.requestText, more);
                },
                false);
            // Posted before a possible drop, so the window sees the stream end before it hears
            // "Connection down".
            w.Post([this, emitTo, sink, request] { Emit(*emitTo, {QString::fromLatin1(kNoMoreDynapaks), request, {}, {}, false}); });
            // With maxPackets 3, the fourth packet makes count 4: it is not delivered, and if the
            // stream then fails, the reason given is the excess and not the status of the
            // interrupted read.
            if (!r.ok()) w.Drop(count > maxPackets ? "the host sent more packets than asked for" : r.status().message());
            return;
        }
        w.Post([this, emitTo, request] { Emit(*emitTo, {QString::fromLatin1(kNoMoreDynapaks), request, {}, {}, false}); });
    });
    return true;
}

// ---- connecting ------------------------------------------------------------------
QString Link::ResolvedProfileName(const QString& name) const {
    // "default" stands for the profile this run was given with --profile; without that option it
    // is the stored profile of that very name.
    return name == QLatin1String("default") ? run_->profile : name;
}

bool Link::Connect(const Profile& profile, const QString& password, QString* error) {
    std::string host = Bytes(profile.host), user = Bytes(profile.userId), secret = password.toStdString();
    int port = profile.port, bound = waitSeconds();
    // Raised before the old connection is taken down, and connected_ cleared with it, so that the
    // end of the old one is not announced to the windows as a loss.
    unsigned generation = ++generation_;
    connected_ = false;
    std::string why = Wait(
        [host, port, user, secret, bound, generation](WireThread& w) mutable {
            // Off first: the host lets a user on only once.
            w.Adopt(nullptr, generation);
            // The setting is read on the window thread and passed in as a plain number, which
            // keeps QSettings off the worker. A new value therefore applies from the next
            // connection.
            auto c = cslink::Client::Connect(host, port, bound);
            // An empty string means success to the code after the wait, so a failure without a
            // message must be given words here and after the log-in.
            if (!c) return c.status().message().empty() ? std::string("cannot connect") : c.status().message();
            if (base::Status in = (*c)->Login(user, secret); !in.ok())
                return in.message().empty() ? std::string("login refused") : in.message();
            SetSendBound(**c, bound);
            // The client is handed over only after the log-in has succeeded. Until then the worker
            // has none, and a refused one is closed as it goes out of scope.
            w.Adopt(std::move(*c), generation);
            return std::string();
        },
        std::string("the link is closed"));
    std::fill(secret.begin(), secret.end(), '\0');
    if (!why.empty()) {
        if (error) *error = QString::fromStdString(why);
        lastError_ = QString::fromStdString(why);
        return false;
    }
    connected_ = true;
    return true;
}

bool Link::ConnectProfile(const QString& name) {
    QString stored = ResolvedProfileName(name);
    Profile p = ReadProfile(stored);
    // The command line's values are laid over a copy of the profile and apply to "default" alone;
    // a profile asked for by another name is used as stored.
    if (name == QLatin1String("default")) {
        if (run_->host) p.host = *run_->host;
        if (run_->port) p.port = *run_->port;
        if (run_->user) p.userId = *run_->user;
    }
    QString error;
    // A password given to the program is used as it is: a script is never
    // left facing a dialog.
    if (!run_->passwordFile.isEmpty()) {
        QFile f(run_->passwordFile);
        if (!f.open(QIODevice::ReadOnly)) {
            lastError_ = QStringLiteral("cannot read the password file ") + run_->passwordFile;
            return false;
        }
        // The first line is read as UTF-8 and loses its line end, so "abc" followed by CR LF gives
        // "abc". Spaces are kept, as they may belong to the password.
        QString password = QString::fromUtf8(f.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
        return Connect(p, password, &error);
    }
    // A variable that is set but empty still counts, and an empty password is tried;
    // PasswordGiven() makes the same test.
    if (const char* env = std::getenv("TSLINK_PASSWORD")) return Connect(p, QString::fromUtf8(env), &error);
    if (p.rememberPassword && !p.userId.isEmpty()) {
        std::optional<QString> kept = ReadKeptPassword(p);
        // A kept password that is missing or refused does not end the attempt: the user is asked
        // next.
        if (kept && Connect(p, *kept, &error)) return true;
    }
    return AskPassword(stored, p);
}

bool Link::AskPassword(const QString& profileName, Profile& profile) {
    // A program with a plain QCoreApplication cannot show a dialog, so the call fails with a hint
    // instead of waiting for input.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        lastError_ = QStringLiteral("no password: use --password-file or TSLINK_PASSWORD");
        return false;
    }
    LogonDialog dialog(profile, mainWindow_);
    // Called with what the user entered. An empty return means connected; any other text is the
    // reason for the failure.
    dialog.setAttempt([&](const QString& userId, const QString& password, bool remember) {
        // Tried on a copy, so a refused user ID does not stay in the profile.
        Profile tried = profile;
        tried.userId = userId;
        QString error;
        if (!Connect(tried, password, &error)) return error;
        profile.userId = userId;
        if (remember) {
            // KeepPassword answers an empty text when it succeeded. Otherwise the log-on still
            // stands, but the profile does not claim a kept password and the user is told why.
            QString kept = KeepPassword(profile, password);
            profile.rememberPassword = kept.isEmpty();
            if (!kept.isEmpty()) dialog.warnNotKept(kept);
        } else if (profile.rememberPassword) {
            ForgetPassword(profile);
            profile.rememberPassword = false;
        }
        // What the user typed becomes the profile's, unless the command line
        // set it for this run only.
        Profile stored = ReadProfile(profileName);
        // The profile was read afresh from the store above, so a host or port given for this run
        // is not written back along with the user ID.
        if (!run_->user) stored.userId = userId;
        stored.rememberPassword = profile.rememberPassword;
        WriteProfile(profileName, stored);
        return QString();
    });
    if (dialog.exec() != QDialog::Accepted) {
        // The reason of an earlier refused attempt is kept, as it tells the caller more than the
        // cancelling does.
        if (lastError_.isEmpty()) lastError_ = QStringLiteral("log-on cancelled");
        return IsConnected();
    }
    return IsConnected();
}

// ---- command line -----------------------------------------------------------------
void Link::AddCommandLineOptions(QCommandLineParser& parser) {
    // These names are repeated as strings in ApplyCommandLine() and must match there. The last
    // argument names a value, which is what makes the parser expect one.
    parser.addOption({QStringLiteral("host"), QStringLiteral("The board's address for this run."), QStringLiteral("host")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("The board's client/server port for this run."), QStringLiteral("port")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("The user ID for this run."), QStringLiteral("id")});
    parser.addOption({QStringLiteral("profile"), QStringLiteral("The stored connection profile to use."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("password-file"), QStringLiteral("Read the password from the first line of this file."),
                      QStringLiteral("file")});
}

bool Link::ApplyCommandLine(const QCommandLineParser& parser, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Collected in a fresh Run and stored only after the checks below, so a malformed option
    // leaves the earlier overrides untouched.
    Run run;
    if (parser.isSet(QStringLiteral("profile"))) {
        run.profile = parser.value(QStringLiteral("profile"));
        // The name becomes part of a settings key, where "/" separates groups; "a/b" would land in
        // a group b inside a.
        if (run.profile.isEmpty() || run.profile.contains(QLatin1Char('/'))) return fail(QStringLiteral("--profile needs a name without \"/\""));
    }
    if (parser.isSet(QStringLiteral("host"))) {
        run.host = parser.value(QStringLiteral("host"));
        if (run.host->isEmpty()) return fail(QStringLiteral("--host needs an address"));
    }
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        int port = parser.value(QStringLiteral("port")).toInt(&ok);
        // "abc" fails the conversion, and 0 or 70000 the range.
        if (!ok || port < 1 || port > 65535) return fail(QStringLiteral("--port ") + parser.value(QStringLiteral("port")) + QStringLiteral(" is not a port number"));
        run.port = port;
    }
    if (parser.isSet(QStringLiteral("user"))) {
        run.user = parser.value(QStringLiteral("user"));
        if (run.user->isEmpty()) return fail(QStringLiteral("--user needs a user ID"));
    }
    // The file is not opened here; one that cannot be read shows up when ConnectProfile() runs.
    if (parser.isSet(QStringLiteral("password-file"))) run.passwordFile = parser.value(QStringLiteral("password-file"));
    *run_ = std::move(run);
    return true;
}

// ---- settings ----------------------------------------------------------------------
Profile Link::ReadProfile(const QString& name) const {
    Profile p;
    // beginGroup() changes the prefix of the keys that follow, so it must be paired with
    // endGroup(), or later settings would be looked up under this profile.
    settings_->beginGroup(QStringLiteral("Profiles/") + name);
    p.host = settings_->value(QStringLiteral("Host"), p.host).toString();
    p.port = settings_->value(QStringLiteral("Port"), p.port).toInt();
    p.userId = settings_->value(QStringLiteral("UserID"), p.userId).toString();
    p.rememberPassword = settings_->value(QStringLiteral("RememberPassword"), false).toBool();
    settings_->endGroup();
    return p;
}

Profile Link::RunProfile() const {
    // Lays the same three overrides over the stored profile as ConnectProfile("default") does; a
    // new override must be added in both places.
    Profile p = ReadProfile(run_->profile);
    if (run_->host) p.host = *run_->host;
    if (run_->port) p.port = *run_->port;
    if (run_->user) p.userId = *run_->user;
    return p;
}

bool Link::PasswordGiven() const { return !run_->passwordFile.isEmpty() || std::getenv("TSLINK_PASSWORD"); }

void Link::WriteProfile(const QString& name, const Profile& p) {
    settings_->beginGroup(QStringLiteral("Profiles/") + name);
    settings_->setValue(QStringLiteral("Host"), p.host);
    settings_->setValue(QStringLiteral("Port"), p.port);
    settings_->setValue(QStringLiteral("UserID"), p.userId);
    settings_->setValue(QStringLiteral("RememberPassword"), p.rememberPassword);
    settings_->endGroup();
    // Written out at once instead of at some later turn of the event loop, so the change outlasts
    // a program that ends abruptly.
    settings_->sync();
}

int Link::waitSeconds() const {
    bool ok = false;
    int s = settings_->value(QStringLiteral("Link/WaitSeconds"), kDefaultWaitSeconds).toInt(&ok);
    // A stored 0 or 5000 gives 30, not the nearest limit, whereas setWaitSeconds(5000) stores
    // 3600.
    return ok && s >= 1 && s <= 3600 ? s : kDefaultWaitSeconds;
}

void Link::setWaitSeconds(int seconds) {
    settings_->setValue(QStringLiteral("Link/WaitSeconds"), std::clamp(seconds, 1, 3600));
    settings_->sync();
}

void Link::SaveWindowPosition(const QString& window, const QWidget& widget) {
    settings_->setValue(QStringLiteral("Windows/") + window + QStringLiteral("/Geometry"), widget.saveGeometry());
    settings_->sync();
}

bool Link::RestoreWindowPosition(const QString& window, QWidget& widget) const {
    QByteArray g = settings_->value(QStringLiteral("Windows/") + window + QStringLiteral("/Geometry")).toByteArray();
    // False when nothing was stored or Qt cannot use the stored bytes, so the caller can fall back
    // on a position of its own.
    return !g.isEmpty() && widget.restoreGeometry(g);
}

QString Link::LastDirectory(const QString& window) const {
    // An empty string when no directory has been stored for this window.
    return settings_->value(QStringLiteral("Windows/") + window + QStringLiteral("/LastDirectory")).toString();
}

void Link::SetLastDirectory(const QString& window, const QString& directory) {
    settings_->setValue(QStringLiteral("Windows/") + window + QStringLiteral("/LastDirectory"), directory);
    settings_->sync();
}

}  // namespace hostlink
