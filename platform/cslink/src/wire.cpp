/*
 * Turns link messages into length-prefixed binary frames and back again. Encode picks the field
 * list for a message, writes it through Writer and wraps the payload with EncodeFrame. On the
 * other side FrameReader gathers received bytes, cuts out whole frames, and Decode runs a Reader
 * over each payload. Writer and Reader must agree on the order and width of each field, because
 * nothing in the payload names its fields. A framing error stops a FrameReader for good, while a
 * bad field costs only the one frame that held it.
 */
#include <cslink/wire.hpp>

#include <cstring>

namespace cslink {
namespace {

// ---- writing ------------------------------------------------------------
class Writer {
public:
    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v) { fixed(v, 2); }
    void u32(uint32_t v) { fixed(v, 4); }
    void i32(int32_t v) { fixed(static_cast<uint32_t>(v), 4); }
    void u64(uint64_t v) { fixed(v, 8); }
    // The length goes first as four bytes, so the content may hold zero bytes: "abc" becomes 03 00
    // 00 00 61 62 63. Reader::bytes relies on this prefix to find the end.
    void bytes(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        out_.append(s);
    }
    // A 16-bit row count, then six 16-bit values for each row, 12 bytes a row; a layout of three
    // rows takes 2 + 36 = 38 bytes. The order in the braces is the order in which Reader::layout
    // fills a row.
    void layout(const Layout& l) {
        u16(static_cast<uint16_t>(l.size()));
        for (const LayoutRow& r : l)
            for (int16_t w : {r.type, r.reserved0, r.count, r.offset, r.reserved1, r.reserved2})
                u16(static_cast<uint16_t>(w));
    }
    // Writes the kind byte and then only the fields that kind uses, so whatever else is set in the
    // Item is lost on the wire. The byte is the enumerator's own value, while Reader::item matches
    // plain numbers 0 to 3; renumbering ItemKind means changing both.
    void item(const Item& it) {
        u8(static_cast<uint8_t>(it.kind));
        switch (it.kind) {
        case ItemKind::None: break;
        case ItemKind::Record:
            bytes(it.data);
            layout(it.layout);
            break;
        case ItemKind::Text: bytes(it.data); break;
        case ItemKind::File:
            u64(it.fileSize);
            bytes(it.fileName);
            break;
        }
    }
    // As with item, the kind byte decides which fields follow. A Default or None reply is that
    // single byte, and its name, data and code are not sent. Reader::reply matches these kinds by
    // number, from 0 for Text to 4 for None.
    void reply(const ReplyBody& r) {
        u8(static_cast<uint8_t>(r.kind));
        switch (r.kind) {
        case ReplyKind::Text: bytes(r.data); break;
        case ReplyKind::Record:
            bytes(r.name);
            bytes(r.data);
            layout(r.layout);
            break;
        case ReplyKind::Status:
            i32(r.code);
            bytes(r.data);
            break;
        case ReplyKind::Default:
        case ReplyKind::None: break;
        }
    }
    // Moves the buffer out, so it has to be the last call on a Writer.
    std::string take() { return std::move(out_); }

private:
    // Puts out the low n bytes of v, lowest first, whatever the byte order of the machine: 999 is
    // 0x03E7, so u16 sends E7 03. Shifting a signed value would depend on its sign, which is why
    // i32 and layout convert to unsigned before they come here.
    void fixed(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    std::string out_;
};

// ---- reading --------------------------------------------------------------
// Every read checks what is left; the first failure is kept and every later
// read returns zeros, so a decoder reads straight through and checks once.
class Reader {
public:
    // Keeps only a view of the input, so the payload must outlive the Reader. The strings it
    // returns are copies and have no such tie.
    explicit Reader(std::string_view in) : in_(in) {}
    uint8_t u8() { return static_cast<uint8_t>(fixed(1)); }
    uint16_t u16() { return static_cast<uint16_t>(fixed(2)); }
    uint32_t u32() { return static_cast<uint32_t>(fixed(4)); }
    // Reads the four bytes as an unsigned pattern and then reinterprets it, so FF FF FF FF comes
    // back as -1.
    int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(fixed(4))); }
    uint64_t u64() { return fixed(8); }
    // Reads a length and that many bytes, zero bytes included. The parameter only names the field
    // in the error text.
    std::string bytes(const char* what) {
        uint32_t n = u32();
        if (!ok()) return {};
        // The announced length is held against what is really there before anything is copied, so
        // a corrupt length neither reads past the payload nor allocates a huge string. A length of
        // 10 with 3 bytes left is refused.
        if (n > left()) {
            fail(std::string(what) + ": length " + std::to_string(n) + " exceeds the " + std::to_string(left()) +
                 " bytes left");
            return {};
        }
        std::string s(in_.substr(at_, n));
        at_ += n;
        return s;
    }
    // A name or a text that reaches the host as a C string.
    std::string text(const char* what) {
        // The string is returned even when it holds a zero byte; the recorded error is what keeps
        // it from getting out, since Decode drops the whole message.
        std::string s = bytes(what);
        if (ok() && s.find('\0') != std::string::npos) fail(std::string(what) + " contains a zero byte");
        return s;
    }
    Layout layout() {
        uint16_t n = u16();
        Layout l;
        if (!ok()) return l;
        // The count is bounded before the loop, so an absurd one is reported as such and not as a
        // frame that ends too early.
        if (n > kMaxLayoutRows) {
            fail("layout of " + std::to_string(n) + " rows, more than " + std::to_string(kMaxLayoutRows));
            return l;
        }
        // Stops after the first row that runs out of input. That row is still appended, with zeros
        // for what was not read, but the error is already set and the layout goes no further than
        // Decode.
        for (uint16_t i = 0; i < n && ok(); ++i) {
            LayoutRow r;
            r.type = static_cast<int16_t>(u16());
            r.reserved0 = static_cast<int16_t>(u16());
            r.count = static_cast<int16_t>(u16());
            r.offset = static_cast<int16_t>(u16());
            r.reserved1 = static_cast<int16_t>(u16());
            r.reserved2 = static_cast<int16_t>(u16());
            l.push_back(r);
        }
        return l;
    }
    // allowBare: an item record may come without rows, in the layout the
    // host registered for its packet.
    void record(std::string& data, Layout& layout, bool allowBare = false) {
        data = bytes("record");
        // The parameter hides the method of the same name, hence this->. The data comes before its
        // rows on the wire, so the fit can be tested only once both are read.
        layout = this->layout();
        // With allowBare an empty layout passes and the record goes on unchecked against any rows.
        // Without it, LayoutProblem sees the empty layout and refuses it.
        if (!ok() || (allowBare && layout.empty())) return;
        // An empty string means that the rows fit the data. Otherwise the text is added to the
        // error: an int32 at offset 0 of a 3-byte record gives "field 1: ends at byte 4 of a
        // record of 3".
        std::string problem = LayoutProblem(layout, data.size());
        if (!problem.empty()) fail("record of " + std::to_string(data.size()) + " bytes refused: " + problem);
    }
    Item item() {
        Item it;
        uint8_t kind = u8();
        if (!ok()) return it;
        // The raw byte is matched, not a cast enumerator, so a number outside 0 to 3 ends in the
        // default branch and never becomes an ItemKind.
        switch (kind) {
        case 0: it.kind = ItemKind::None; break;
        case 1:
            it.kind = ItemKind::Record;
            record(it.data, it.layout, true);
            break;
        case 2:
            it.kind = ItemKind::Text;
            // Read with bytes and not text, because the content of an item may contain zero bytes;
            // a file name may not.
            it.data = bytes("item text");
            break;
        case 3:
            it.kind = ItemKind::File;
            it.fileSize = u64();
            it.fileName = text("file name");
            break;
        default: fail("unknown item kind " + std::to_string(kind));
        }
        return it;
    }
    // Counterpart of Writer::reply. The name of a record is read as text and may not contain a
    // zero byte, while the reply and status texts are taken as they come.
    ReplyBody reply() {
        ReplyBody r;
        uint8_t kind = u8();
        if (!ok()) return r;
        switch (kind) {
        case 0:
            r.kind = ReplyKind::Text;
            r.data = bytes("reply text");
            break;
        case 1:
            r.kind = ReplyKind::Record;
            r.name = text("record name");
            // No allowBare here: a record in a reply must bring its own rows, or the frame is
            // refused.
            record(r.data, r.layout);
            break;
        case 2:
            r.kind = ReplyKind::Status;
            r.code = i32();
            r.data = bytes("status text");
            break;
        case 3: r.kind = ReplyKind::Default; break;
        case 4: r.kind = ReplyKind::None; break;
        default: fail("unknown reply kind " + std::to_string(kind));
        }
        return r;
    }
    // Accepts exactly 0 and 1, so each flag has one encoding. After any failure the result is
    // false.
    bool flag(const char* what) {
        uint8_t v = u8();
        if (ok() && v > 1) fail(std::string(what) + " is " + std::to_string(v) + ", not 0 or 1");
        return v == 1;
    }
    // Keeps the first reason, which is the one nearest the cause; later ones are dropped. An empty
    // error_ is what ok() takes for success, so the reason passed in must not be empty.
    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }
    bool ok() const { return error_.empty(); }
    // Cannot wrap below zero, because at_ moves forward only after a read has been checked against
    // this value.
    size_t left() const { return in_.size() - at_; }
    const std::string& error() const { return error_; }

private:
    // Takes n bytes or none: when too few are left, at_ stays where it is and the result is 0. n
    // may be at most 8, the width of the result.
    uint64_t fixed(size_t n) {
        if (!ok()) return 0;
        if (left() < n) {
            fail("frame ends inside a field");
            return 0;
        }
        uint64_t v = 0;
        // The cast to unsigned char matters where char is signed: a byte of E7 would otherwise
        // widen to a negative value and set all the higher bits. E7 03 gives 0xE7 + 0x03 * 256 =
        // 999.
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
        at_ += n;
        return v;
    }
    std::string_view in_;
    size_t at_ = 0;
    std::string error_;
};

// Merges several lambdas into one object whose call operator is overloaded, so std::visit picks
// the one that takes the message's type. A Message alternative without a matching lambda then
// fails to compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets the compiler deduce F from the lambdas in Overload{...}, whose types cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// FrameReader::Next refuses any type not listed here, so a new frame type needs a case in this
// switch before it can be received. There is no default label, which leaves a compiler free to
// warn about an enumerator left out.
bool KnownFrameType(uint8_t t) {
    switch (static_cast<FrameType>(t)) {
    case FrameType::Hello: case FrameType::Welcome: case FrameType::Login: case FrameType::LoginOk:
    case FrameType::LoginFailed: case FrameType::Error: case FrameType::Bye: case FrameType::Shutdown:
    case FrameType::Notice: case FrameType::Request: case FrameType::Packet: case FrameType::Reply:
    case FrameType::OnDeck:
    case FrameType::StreamStart: case FrameType::StreamPacket: case FrameType::StreamEnd:
    case FrameType::DownloadBegin: case FrameType::DownloadChunk: case FrameType::TransferEnd:
    case FrameType::UploadReady: case FrameType::UploadChunk: case FrameType::UploadEnd:
        return true;
    }
    return false;
}

// Gives the wording for Decode's error texts. The result is a string literal and never null; a
// value outside the enumeration gives "?".
const char* FrameTypeName(FrameType t) {
    switch (t) {
    case FrameType::Hello: return "hello";
    case FrameType::Welcome: return "welcome";
    case FrameType::Login: return "login";
    case FrameType::LoginOk: return "login ok";
    case FrameType::LoginFailed: return "login failed";
    case FrameType::Error: return "error";
    case FrameType::Bye: return "bye";
    case FrameType::Shutdown: return "shutdown";
    case FrameType::Notice: return "notice";
    case FrameType::Request: return "request";
    case FrameType::Packet: return "packet";
    case FrameType::Reply: return "reply";
    case FrameType::OnDeck: return "on deck";
    case FrameType::StreamStart: return "stream start";
    case FrameType::StreamPacket: return "stream packet";
    case FrameType::StreamEnd: return "stream end";
    case FrameType::DownloadBegin: return "download begin";
    case FrameType::DownloadChunk: return "download chunk";
    case FrameType::TransferEnd: return "transfer end";
    case FrameType::UploadReady: return "upload ready";
    case FrameType::UploadChunk: return "upload chunk";
    case FrameType::UploadEnd: return "upload end";
    }
    return "?";
}

// A value outside the enumeration reads the same as RequestAborted, so callers get a printable
// text in each case.
const char* OutcomeText(Outcome o) {
    switch (o) {
    case Outcome::WriteOk: return "Write ok";
    case Outcome::WriteMayBeIncomplete: return "Write may be incomplete";
    case Outcome::WriteDenied: return "Write denied";
    case Outcome::WriteDeniedNotFound: return "Write denied (file not found)";
    case Outcome::WriteDeniedIoError: return "Write denied (I/O error)";
    case Outcome::RequestAborted: return "Request aborted";
    }
    return "Request aborted";
}

// The length field counts the payload alone, not the header: "abc" gives 03 00 00 00, the type
// byte and three bytes, 8 in all. Neither the type nor the size is checked here; Encode tests the
// bound before it calls.
std::string EncodeFrame(FrameType type, std::string_view payload) {
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out.push_back(static_cast<char>(type));
    out.append(payload);
    return out;
}

// The input may end anywhere, even inside a header, and may hold several frames. After a framing
// error it is ignored.
void FrameReader::Feed(std::string_view bytes) {
    if (failed()) return;
    // Drop what was consumed before growing, so a long session does not
    // keep every byte it ever received.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

// Hands out one frame a call, so the caller repeats it after each Feed until it gets nothing.
// Nothing means either that more bytes are needed or that the framing failed; failed() tells the
// two apart.
std::optional<Frame> FrameReader::Next() {
    if (failed() || buffered() < kHeaderSize) return std::nullopt;
    const char* p = buffer_.data() + start_;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    uint8_t type = static_cast<uint8_t>(p[4]);
    // Length and type are judged as soon as the header is there, without waiting for the payload.
    // Otherwise a corrupt length would make the buffer grow while it waits for bytes that may
    // never come. Once error_ is set the next frame's start is unknown, so no later call goes on.
    if (n > kMaxPayload) {
        error_ = "frame of " + std::to_string(n) + " bytes exceeds the bound of " + std::to_string(kMaxPayload);
        return std::nullopt;
    }
    if (!KnownFrameType(type)) {
        error_ = "unknown frame type " + std::to_string(type);
        return std::nullopt;
    }
    // Nothing has been consumed yet, so the next call parses the same header again.
    if (buffered() < kHeaderSize + n) return std::nullopt;
    Frame f;
    f.type = static_cast<FrameType>(type);
    // The payload is copied out before start_ moves or the buffer is cleared, because p points
    // into that buffer.
    f.payload.assign(p + kHeaderSize, n);
    start_ += kHeaderSize + n;
    // When everything is consumed the buffer can be emptied without moving a byte, and Feed then
    // has nothing to erase.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return f;
}

// Maps each message struct to its frame type, the reverse of the switch in Decode. A pair that
// disagrees would have the payload of one type read with the fields of another.
FrameType TypeOf(const Message& m) {
    return std::visit(Overload{
                          [](const HelloMsg&) { return FrameType::Hello; },
                          [](const WelcomeMsg&) { return FrameType::Welcome; },
                          [](const LoginMsg&) { return FrameType::Login; },
                          [](const LoginOkMsg&) { return FrameType::LoginOk; },
                          [](const LoginFailedMsg&) { return FrameType::LoginFailed; },
                          [](const ErrorMsg&) { return FrameType::Error; },
                          [](const ByeMsg&) { return FrameType::Bye; },
                          [](const ShutdownMsg&) { return FrameType::Shutdown; },
                          [](const NoticeMsg&) { return FrameType::Notice; },
                          [](const RequestMsg&) { return FrameType::Request; },
                          [](const PacketMsg&) { return FrameType::Packet; },
                          [](const ReplyMsg&) { return FrameType::Reply; },
                          [](const StreamStartMsg&) { return FrameType::StreamStart; },
                          [](const StreamPacketMsg&) { return FrameType::StreamPacket; },
                          [](const StreamEndMsg&) { return FrameType::StreamEnd; },
                          [](const DownloadBeginMsg&) { return FrameType::DownloadBegin; },
                          [](const DownloadChunkMsg&) { return FrameType::DownloadChunk; },
                          [](const TransferEndMsg&) { return FrameType::TransferEnd; },
                          [](const UploadReadyMsg&) { return FrameType::UploadReady; },
                          [](const UploadChunkMsg&) { return FrameType::UploadChunk; },
                          [](const UploadEndMsg&) { return FrameType::UploadEnd; },
                          [](const OnDeckMsg&) { return FrameType::OnDeck; },
                      },
                      m);
}

// The order of the writes in each lambda is the wire format, and the matching case in Decode must
// read in the same order. Field values are not checked here; that happens on decoding. An empty
// result means that the message was too big, since even a frame without payload has its header.
std::string Encode(const Message& m) {
    Writer w;
    std::visit(Overload{
                   [&](const HelloMsg& x) {
                       // Sent as six bare bytes without a length, so the receiver can compare them
                       // at a fixed place at the start of the payload.
                       for (int i = 0; i < 6; ++i) w.u8(static_cast<uint8_t>(kMagic[i]));
                       w.u16(x.version);
                   },
                   [&](const WelcomeMsg& x) {
                       w.u16(x.version);
                       w.bytes(x.host);
                   },
                   [&](const LoginMsg& x) {
                       w.bytes(x.userId);
                       w.bytes(x.password);
                   },
                   [&](const LoginOkMsg& x) { w.bytes(x.userId); },
                   [&](const LoginFailedMsg& x) {
                       w.bytes(x.reason);
                       w.u8(x.closing ? 1 : 0);
                   },
                   [&](const ErrorMsg& x) { w.bytes(x.text); },
                   [&](const ByeMsg&) {},
                   [&](const ShutdownMsg& x) { w.bytes(x.text); },
                   [&](const NoticeMsg& x) {
                       w.u8(x.given ? 1 : 0);
                       w.bytes(x.text);
                       w.bytes(x.application);
                       w.bytes(x.extra);
                   },
                   [&](const RequestMsg& x) {
                       w.u32(x.id);
                       w.bytes(x.application);
                       w.bytes(x.text);
                       w.item(x.item);
                   },
                   [&](const PacketMsg& x) {
                       w.u32(x.id);
                       w.bytes(x.application);
                       w.bytes(x.name);
                       w.item(x.item);
                   },
                   [&](const ReplyMsg& x) {
                       w.u32(x.id);
                       w.reply(x.reply);
                   },
                   [&](const StreamStartMsg& x) {
                       w.u32(x.id);
                       w.bytes(x.application);
                       w.bytes(x.request);
                       w.bytes(x.streamName);
                       w.u16(x.limit);
                   },
                   [&](const StreamPacketMsg& x) {
                       w.u32(x.id);
                       w.u32(x.index);
                       w.bytes(x.requestText);
                       w.reply(x.reply);
                   },
                   [&](const StreamEndMsg& x) {
                       w.u32(x.id);
                       w.u32(x.count);
                       w.u8(static_cast<uint8_t>(x.reason));
                   },
                   [&](const DownloadBeginMsg& x) {
                       w.u32(x.id);
                       w.u64(x.size);
                       w.bytes(x.name);
                   },
                   [&](const DownloadChunkMsg& x) {
                       w.u32(x.id);
                       w.bytes(x.bytes);
                   },
                   [&](const TransferEndMsg& x) {
                       w.u32(x.id);
                       w.u8(static_cast<uint8_t>(x.outcome));
                   },
                   [&](const UploadReadyMsg& x) { w.u32(x.id); },
                   [&](const UploadChunkMsg& x) {
                       w.u32(x.id);
                       w.bytes(x.bytes);
                   },
                   [&](const UploadEndMsg& x) {
                       w.u32(x.id);
                       w.u8(x.complete ? 1 : 0);
                   },
                   [&](const OnDeckMsg& x) {
                       w.u32(x.id);
                       w.bytes(x.application);
                   },
               },
               m);
    std::string payload = w.take();
    // The bound covers all the fields, not just the data. An upload chunk adds 4 bytes of id and 4
    // of length, so 1048576 bytes of data make a payload of 1048584 and are refused; the most that
    // fits is 1048568.
    if (payload.size() > kMaxPayload) return {};
    return EncodeFrame(TypeOf(m), payload);
}

// Reads the fields of the frame's type straight through and looks at the outcome at the end. The
// result holds either a message or an error text that starts with the name of the frame type.
Decoded Decode(const Frame& f) {
    Reader r(f.payload);
    Message m;
    switch (f.type) {
    case FrameType::Hello: {
        char magic[6];
        for (char& c : magic) c = static_cast<char>(r.u8());
        HelloMsg x;
        x.version = r.u16();
        // Only the magic is judged here. The version is passed on in the message as it was read,
        // for the caller to compare.
        if (r.ok() && memcmp(magic, kMagic, 6) != 0) r.fail("not a client/server link (bad magic)");
        m = x;
        break;
    }
    case FrameType::Welcome: {
        WelcomeMsg x;
        x.version = r.u16();
        x.host = r.text("host name");
        m = x;
        break;
    }
    case FrameType::Login: {
        LoginMsg x;
        x.userId = r.text("user ID");
        x.password = r.text("password");
        m = std::move(x);
        break;
    }
    case FrameType::LoginOk: m = LoginOkMsg{r.text("user ID")}; break;
    case FrameType::LoginFailed: {
        LoginFailedMsg x;
        x.reason = r.text("reason");
        x.closing = r.flag("closing flag");
        m = x;
        break;
    }
    case FrameType::Error: m = ErrorMsg{r.text("error text")}; break;
    case FrameType::Bye: m = ByeMsg{}; break;
    case FrameType::Shutdown: m = ShutdownMsg{r.text("shutdown text")}; break;
    case FrameType::Notice: {
        NoticeMsg x;
        // The three texts are on the wire even when the flag is 0, so they are read in either
        // case.
        x.given = r.flag("notice flag");
        x.text = r.text("notice text");
        x.application = r.text("notice application");
        x.extra = r.text("notice extra");
        m = x;
        break;
    }
    case FrameType::Request: {
        RequestMsg x;
        x.id = r.u32();
        x.application = r.text("application");
        x.text = r.text("request text");
        x.item = r.item();
        m = std::move(x);
        break;
    }
    case FrameType::Packet: {
        PacketMsg x;
        x.id = r.u32();
        x.application = r.text("application");
        x.name = r.text("packet name");
        x.item = r.item();
        m = std::move(x);
        break;
    }
    case FrameType::Reply: {
        ReplyMsg x;
        x.id = r.u32();
        x.reply = r.reply();
        m = std::move(x);
        break;
    }
    case FrameType::StreamStart: {
        StreamStartMsg x;
        x.id = r.u32();
        x.application = r.text("application");
        x.request = r.text("request text");
        x.streamName = r.text("stream name");
        x.limit = r.u16();
        // After a failed read the limit is 0 for want of input, so the range is tested only when
        // the value was really read. A limit of 999 passes; 0 and 1000 are refused.
        if (r.ok() && (x.limit < 1 || x.limit > kMaxStreamPackets))
            r.fail("packet limit " + std::to_string(x.limit) + " is not from 1 to " + std::to_string(kMaxStreamPackets));
        m = std::move(x);
        break;
    }
    case FrameType::StreamPacket: {
        StreamPacketMsg x;
        x.id = r.u32();
        x.index = r.u32();
        x.requestText = r.text("request text");
        x.reply = r.reply();
        m = std::move(x);
        break;
    }
    case FrameType::StreamEnd: {
        StreamEndMsg x;
        x.id = r.u32();
        x.count = r.u32();
        uint8_t why = r.u8();
        // The byte is tested before the cast gives it a meaning. This depends on Refused being the
        // highest reason; an enumerator added after it would be refused until this line names the
        // new one.
        if (r.ok() && why > static_cast<uint8_t>(StreamEndReason::Refused)) r.fail("unknown stream end " + std::to_string(why));
        x.reason = static_cast<StreamEndReason>(why);
        m = x;
        break;
    }
    case FrameType::DownloadBegin: {
        DownloadBeginMsg x;
        x.id = r.u32();
        x.size = r.u64();
        x.name = r.text("file name");
        m = std::move(x);
        break;
    }
    case FrameType::DownloadChunk: {
        DownloadChunkMsg x;
        x.id = r.u32();
        // Chunks carry file content, so zero bytes are allowed and the text check is not used.
        x.bytes = r.bytes("chunk");
        m = std::move(x);
        break;
    }
    case FrameType::TransferEnd: {
        TransferEndMsg x;
        x.id = r.u32();
        uint8_t o = r.u8();
        // RequestAborted has to stay the highest outcome for this test to hold; a byte of 6 is
        // refused.
        if (r.ok() && o > static_cast<uint8_t>(Outcome::RequestAborted)) r.fail("unknown transfer outcome " + std::to_string(o));
        x.outcome = static_cast<Outcome>(o);
        m = x;
        break;
    }
    case FrameType::UploadReady: m = UploadReadyMsg{r.u32()}; break;
    case FrameType::UploadChunk: {
        UploadChunkMsg x;
        x.id = r.u32();
        x.bytes = r.bytes("chunk");
        m = std::move(x);
        break;
    }
    case FrameType::UploadEnd: {
        UploadEndMsg x;
        x.id = r.u32();
        x.complete = r.flag("complete flag");
        m = x;
        break;
    }
    case FrameType::OnDeck: {
        OnDeckMsg x;
        x.id = r.u32();
        x.application = r.text("application");
        m = std::move(x);
        break;
    }
    // Frames from FrameReader have a known type already, so this is reached only by a Frame that
    // was built some other way.
    default: r.fail("unknown frame type " + std::to_string(static_cast<int>(f.type)));
    }
    // A payload must be used up exactly. A field added at the end of a message therefore makes
    // receivers without it refuse the frame.
    if (r.ok() && r.left() != 0)
        r.fail(std::to_string(r.left()) + " bytes after the last field of a " + FrameTypeName(f.type) + " frame");
    Decoded d;
    // The message leaves only when no read failed, so a caller never sees one that is half filled
    // with zeros.
    if (r.ok()) d.message = std::move(m);
    else d.error = std::string(FrameTypeName(f.type)) + " frame: " + r.error();
    return d;
}

}  // namespace cslink
