/*
 * Turns messages into length-prefixed frames and back. On the way out, Encode runs a message's
 * Fields list with a Writer, and EncodeFrame puts the header in front of the payload. On the way
 * in, Feed collects bytes, Next cuts out a frame once it is complete, and Decode picks the message
 * type from the frame type and runs the same Fields list with a Reader. A bad header stops a
 * FrameReader for good, whereas a bad payload costs just that frame. Numbers travel with their low
 * byte first.
 */
#include <cslink/wire.hpp>

#include <concepts>
#include <cstring>
#include <type_traits>

namespace cslink {
namespace {

// Every message is described once, as the list of its fields in the order
// they travel (Fields below).  The same list is run with a Writer to encode
// and with a Reader to decode: the two codecs offer the same calls, the
// Writer taking each field's value and the Reader filling it in.  `what`
// names a field in a Reader's error and is not used by the Writer.

// ---- writing ------------------------------------------------------------
class Writer {
public:
    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v) { fixed(v, 2); }
    void u32(uint32_t v) { fixed(v, 4); }
    void i32(int32_t v) { fixed(static_cast<uint32_t>(v), 4); }
    void u64(uint64_t v) { fixed(v, 8); }
    void flag(bool v, const char*) { u8(v ? 1 : 0); }
    // The last value is ignored here and matters to the Reader. One byte travels, so an
    // enumeration sent this way must keep its values within 0 to 255.
    template <class E>
    void kind(E v, E, const char*) {
        u8(static_cast<uint8_t>(v));
    }
    // The limits are not applied on writing: a value outside them is encoded as it stands, and the
    // Reader at the other end refuses it.
    void bounded(uint16_t v, uint16_t, uint16_t, const char*) { u16(v); }
    // A four-byte length, then the raw bytes, with no terminator. "TA" becomes 02 00 00 00 54 41,
    // so zero bytes inside the data survive.
    void bytes(std::string_view s, const char*) {
        u32(static_cast<uint32_t>(s.size()));
        out_.append(s);
    }
    void text(std::string_view s, const char* what) { bytes(s, what); }
    // The magic goes out as six bare bytes without a length, which is how Reader::magic takes
    // them.
    void magic() {
        for (int i = 0; i < 6; ++i) u8(static_cast<uint8_t>(kMagic[i]));
    }
    // Does nothing, but has to exist because the hello's field list calls it on both codecs.
    void checkMagic() {}
    // The data with its length, a two-byte row count, then six two-byte numbers for each row. A
    // 44-byte record with 3 rows takes 4 + 44 + 2 + 36 = 86 bytes. The order of the six must match
    // readLayout.
    void record(std::string_view data, const Layout& l, bool) {
        bytes(data, nullptr);
        u16(static_cast<uint16_t>(l.size()));
        for (const LayoutRow& r : l)
            for (int16_t w : {r.type, r.reserved0, r.count, r.offset, r.reserved1, r.reserved2})
                u16(static_cast<uint16_t>(w));
    }
    // Moves the buffer out, so this is the last call on a Writer.
    std::string take() { return std::move(out_); }

private:
    // Shifting the value, rather than copying its memory, gives the same bytes on any host: 0x1234
    // with n = 2 goes out as 34 12.
    void fixed(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    std::string out_;
};

// ---- reading --------------------------------------------------------------
// Every read checks what is left; the first failure is kept and every later
// read gives zeros or nothing, so a decoder reads straight through and
// checks once.
class Reader {
public:
    // Keeps a view and copies nothing, so the payload must outlive the Reader.
    explicit Reader(std::string_view in) : in_(in) {}
    void u8(uint8_t& v) { v = static_cast<uint8_t>(fixed(1)); }
    void u16(uint16_t& v) { v = static_cast<uint16_t>(fixed(2)); }
    void u32(uint32_t& v) { v = static_cast<uint32_t>(fixed(4)); }
    void i32(int32_t& v) { v = static_cast<int32_t>(static_cast<uint32_t>(fixed(4))); }
    void u64(uint64_t& v) { v = fixed(8); }
    // A byte above 1 is an error instead of counting as true, so each flag has exactly one
    // encoding. On failure v ends up false.
    void flag(bool& v, const char* what) {
        uint64_t n = fixed(1);
        if (ok() && n > 1) fail(std::string(what) + " is " + std::to_string(n) + ", not 0 or 1");
        v = n == 1;
    }
    // An enumeration of the values 0 to last; `what` begins the error.
    template <class E>
    void kind(E& v, E last, const char* what) {
        uint64_t n = fixed(1);
        if (!ok()) return;
        if (n > static_cast<uint64_t>(last)) return fail(std::string(what) + " " + std::to_string(n));
        v = static_cast<E>(n);
    }
    void bounded(uint16_t& v, uint16_t low, uint16_t high, const char* what) {
        v = static_cast<uint16_t>(fixed(2));
        if (ok() && (v < low || v > high))
            fail(std::string(what) + " " + std::to_string(v) + " is not from " + std::to_string(low) + " to " +
                 std::to_string(high));
    }
    void bytes(std::string& s, const char* what) {
        uint32_t n = static_cast<uint32_t>(fixed(4));
        if (!ok()) return;
        // Compared with what is left rather than by adding to at_, so a huge length cannot
        // overflow. Without this check substr would quietly shorten the data and at_ would run
        // past the end.
        if (n > left()) {
            fail(std::string(what) + ": length " + std::to_string(n) + " exceeds the " + std::to_string(left()) +
                 " bytes left");
            return;
        }
        s.assign(in_.substr(at_, n));
        at_ += n;
    }
    // A name or a text that reaches the host as a C string.
    void text(std::string& s, const char* what) {
        bytes(s, what);
        // A C string would stop at the first zero byte and the host would see a shorter name than
        // was sent, so such a text is refused whole.
        if (ok() && s.find('\0') != std::string::npos) fail(std::string(what) + " contains a zero byte");
    }
    // The magic is judged once the whole hello is read: a short hello is
    // reported as short whatever its first bytes.
    void magic() {
        for (char& c : magic_) c = static_cast<char>(fixed(1));
    }
    void checkMagic() {
        if (ok() && memcmp(magic_, kMagic, sizeof magic_) != 0) fail("not a client/server link (bad magic)");
    }
    // allowBare: an item record may come without rows, in the layout the
    // host registered for its packet.
    void record(std::string& data, Layout& layout, bool allowBare) {
        bytes(data, "record");
        readLayout(layout);
        // A failed read may have left the layout partly filled, so the error check comes before
        // the layout is looked at.
        if (!ok() || (allowBare && layout.empty())) return;
        std::string problem = LayoutProblem(layout, data.size());
        if (!problem.empty()) fail("record of " + std::to_string(data.size()) + " bytes refused: " + problem);
    }
    // The first reason wins. Later ones would mostly be consequences of it, so calling this again
    // after a failure changes nothing.
    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }
    bool ok() const { return error_.empty(); }
    size_t left() const { return in_.size() - at_; }
    const std::string& error() const { return error_; }

private:
    // Appends to l, so the layout must be empty on entry for the rows to be those of the frame.
    void readLayout(Layout& l) {
        uint16_t n = static_cast<uint16_t>(fixed(2));
        if (!ok()) return;
        // The row count is checked before any row is read, so an excessive count is reported as
        // such and not as a frame that ends too early.
        if (n > kMaxLayoutRows) {
            fail("layout of " + std::to_string(n) + " rows, more than " + std::to_string(kMaxLayoutRows));
            return;
        }
        // The ok() test ends the loop at the first row that is cut off. That row is still
        // appended, but the error makes Decode drop the message.
        for (uint16_t i = 0; i < n && ok(); ++i) {
            LayoutRow r;
            for (int16_t* w : {&r.type, &r.reserved0, &r.count, &r.offset, &r.reserved1, &r.reserved2})
                *w = static_cast<int16_t>(fixed(2));
            l.push_back(r);
        }
    }
    // The one place where integers leave the input; n is at most 8. If fewer than n bytes remain
    // nothing is consumed and the result is 0, so callers that must tell a real 0 from a failure
    // ask ok().
    uint64_t fixed(size_t n) {
        if (!ok()) return 0;
        if (left() < n) {
            fail("frame ends inside a field");
            return 0;
        }
        uint64_t v = 0;
        // The step through unsigned char matters: where char is signed, a byte such as 0xfe would
        // otherwise widen to a negative number and set all the higher bits.
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
        at_ += n;
        return v;
    }
    std::string_view in_;
    // Stays at or below in_.size(), because each advance follows a check against left(). That
    // keeps the subtraction in left() from wrapping.
    size_t at_ = 0;
    // Empty means no failure so far, so a reason passed to fail() must not be empty.
    std::string error_;
    char magic_[6] = {};
};

// ---- the fields of each message ---------------------------------------------
// A message, const when it is written.
template <class M, class T>
concept Of = std::same_as<std::remove_const_t<M>, T>;

// The kind travels first because it decides which fields follow. When reading, the switch sees the
// value just decoded; when writing, the one the caller set. Members that do not belong to the kind
// are not sent.
void Fields(auto& c, Of<Item> auto& it) {
    c.kind(it.kind, ItemKind::File, "unknown item kind");
    switch (it.kind) {
    case ItemKind::None: break;
    case ItemKind::Record: c.record(it.data, it.layout, true); break;
    // Read as bytes, not as text, so item text may contain zero bytes.
    case ItemKind::Text: c.bytes(it.data, "item text"); break;
    case ItemKind::File:
        c.u64(it.fileSize);
        c.text(it.fileName, "file name");
        break;
    }
}

void Fields(auto& c, Of<ReplyBody> auto& r) {
    c.kind(r.kind, ReplyKind::None, "unknown reply kind");
    switch (r.kind) {
    case ReplyKind::Text: c.bytes(r.data, "reply text"); break;
    case ReplyKind::Record:
        c.text(r.name, "record name");
        // A reply's record must bring its rows: with allowBare false an empty layout goes to
        // LayoutProblem and is refused.
        c.record(r.data, r.layout, false);
        break;
    case ReplyKind::Status:
        c.i32(r.code);
        c.bytes(r.data, "status text");
        break;
    // These two send nothing beyond the kind byte; the kind itself is the whole answer.
    case ReplyKind::Default:
    case ReplyKind::None: break;
    }
}

// The value for a message without a specialization below. FrameTypesDistinct rejects it, so a
// forgotten specialization stops the build.
template <class M>
constexpr FrameType kFrameOf = FrameType{};

template <> constexpr FrameType kFrameOf<HelloMsg> = FrameType::Hello;
void Fields(auto& c, Of<HelloMsg> auto& x) {
    c.magic();
    c.u16(x.version);
    c.checkMagic();
}

template <> constexpr FrameType kFrameOf<WelcomeMsg> = FrameType::Welcome;
void Fields(auto& c, Of<WelcomeMsg> auto& x) {
    c.u16(x.version);
    c.text(x.host, "host name");
}

template <> constexpr FrameType kFrameOf<LoginMsg> = FrameType::Login;
void Fields(auto& c, Of<LoginMsg> auto& x) {
    c.text(x.userId, "user ID");
    c.text(x.password, "password");
}

template <> constexpr FrameType kFrameOf<LoginOkMsg> = FrameType::LoginOk;
void Fields(auto& c, Of<LoginOkMsg> auto& x) { c.text(x.userId, "user ID"); }

template <> constexpr FrameType kFrameOf<LoginFailedMsg> = FrameType::LoginFailed;
void Fields(auto& c, Of<LoginFailedMsg> auto& x) {
    c.text(x.reason, "reason");
    c.flag(x.closing, "closing flag");
}

template <> constexpr FrameType kFrameOf<ErrorMsg> = FrameType::Error;
void Fields(auto& c, Of<ErrorMsg> auto& x) { c.text(x.text, "error text"); }

template <> constexpr FrameType kFrameOf<ByeMsg> = FrameType::Bye;
void Fields(auto&, Of<ByeMsg> auto&) {}

template <> constexpr FrameType kFrameOf<ShutdownMsg> = FrameType::Shutdown;
void Fields(auto& c, Of<ShutdownMsg> auto& x) { c.text(x.text, "shutdown text"); }

template <> constexpr FrameType kFrameOf<NoticeMsg> = FrameType::Notice;
void Fields(auto& c, Of<NoticeMsg> auto& x) {
    // The texts travel whether or not the flag is set, so the frame has the same fields in both
    // cases.
    c.flag(x.given, "notice flag");
    c.text(x.text, "notice text");
    c.text(x.application, "notice application");
    c.text(x.extra, "notice extra");
}

template <> constexpr FrameType kFrameOf<RequestMsg> = FrameType::Request;
void Fields(auto& c, Of<RequestMsg> auto& x) {
    c.u32(x.id);
    c.text(x.application, "application");
    c.text(x.text, "request text");
    // The item has no length of its own. It is written in line, and its kind tells the Reader how
    // far it goes.
    Fields(c, x.item);
}

template <> constexpr FrameType kFrameOf<PacketMsg> = FrameType::Packet;
void Fields(auto& c, Of<PacketMsg> auto& x) {
    c.u32(x.id);
    c.text(x.application, "application");
    c.text(x.name, "packet name");
    Fields(c, x.item);
}

template <> constexpr FrameType kFrameOf<ReplyMsg> = FrameType::Reply;
void Fields(auto& c, Of<ReplyMsg> auto& x) {
    c.u32(x.id);
    Fields(c, x.reply);
}

template <> constexpr FrameType kFrameOf<OnDeckMsg> = FrameType::OnDeck;
void Fields(auto& c, Of<OnDeckMsg> auto& x) {
    c.u32(x.id);
    c.text(x.application, "application");
}

template <> constexpr FrameType kFrameOf<StreamStartMsg> = FrameType::StreamStart;
void Fields(auto& c, Of<StreamStartMsg> auto& x) {
    c.u32(x.id);
    c.text(x.application, "application");
    c.text(x.request, "request text");
    c.text(x.streamName, "stream name");
    // A limit of 0 is refused on reading, as is anything above kMaxStreamPackets.
    c.bounded(x.limit, 1, kMaxStreamPackets, "packet limit");
}

template <> constexpr FrameType kFrameOf<StreamPacketMsg> = FrameType::StreamPacket;
void Fields(auto& c, Of<StreamPacketMsg> auto& x) {
    c.u32(x.id);
    c.u32(x.index);
    c.text(x.requestText, "request text");
    Fields(c, x.reply);
}

template <> constexpr FrameType kFrameOf<StreamEndMsg> = FrameType::StreamEnd;
void Fields(auto& c, Of<StreamEndMsg> auto& x) {
    c.u32(x.id);
    c.u32(x.count);
    c.kind(x.reason, StreamEndReason::Refused, "unknown stream end");
}

template <> constexpr FrameType kFrameOf<DownloadBeginMsg> = FrameType::DownloadBegin;
void Fields(auto& c, Of<DownloadBeginMsg> auto& x) {
    c.u32(x.id);
    c.u64(x.size);
    c.text(x.name, "file name");
}

template <> constexpr FrameType kFrameOf<DownloadChunkMsg> = FrameType::DownloadChunk;
void Fields(auto& c, Of<DownloadChunkMsg> auto& x) {
    c.u32(x.id);
    // Chunk data may hold any byte, hence bytes and not text. The id and the length take 8 bytes
    // of the payload, so a chunk must stay that much below kMaxPayload.
    c.bytes(x.bytes, "chunk");
}

template <> constexpr FrameType kFrameOf<TransferEndMsg> = FrameType::TransferEnd;
void Fields(auto& c, Of<TransferEndMsg> auto& x) {
    c.u32(x.id);
    c.kind(x.outcome, Outcome::RequestAborted, "unknown transfer outcome");
}

template <> constexpr FrameType kFrameOf<UploadReadyMsg> = FrameType::UploadReady;
void Fields(auto& c, Of<UploadReadyMsg> auto& x) { c.u32(x.id); }

template <> constexpr FrameType kFrameOf<UploadChunkMsg> = FrameType::UploadChunk;
void Fields(auto& c, Of<UploadChunkMsg> auto& x) {
    c.u32(x.id);
    c.bytes(x.bytes, "chunk");
}

template <> constexpr FrameType kFrameOf<UploadEndMsg> = FrameType::UploadEnd;
void Fields(auto& c, Of<UploadEndMsg> auto& x) {
    c.u32(x.id);
    c.flag(x.complete, "complete flag");
}

// Every message has its frame type, and no two share one.
template <size_t... I>
constexpr bool FrameTypesDistinct(std::index_sequence<I...>) {
    // One entry for each alternative of Message, in the variant's order; the loops then compare
    // each pair once, at compile time.
    constexpr FrameType types[] = {kFrameOf<std::variant_alternative_t<I, Message>>...};
    for (size_t a = 0; a < sizeof...(I); ++a) {
        if (types[a] == FrameType{}) return false;
        for (size_t b = a + 1; b < sizeof...(I); ++b)
            if (types[a] == types[b]) return false;
    }
    return true;
}
static_assert(FrameTypesDistinct(std::make_index_sequence<std::variant_size_v<Message>>()));

// The message a frame of this type carries, read from r.
template <size_t I = 0>
bool DecodeAs(FrameType type, Reader& r, Message& m) {
    if constexpr (I < std::variant_size_v<Message>) {
        using M = std::variant_alternative_t<I, Message>;
        // Walks the alternatives until one has this frame type. The types are distinct, so at most
        // one matches; past the last alternative the result is false and nothing has been read.
        if (kFrameOf<M> != type) return DecodeAs<I + 1>(type, r, m);
        M x;
        // Field errors stay in r and the result is still true. The caller has to ask r.ok() before
        // it uses m.
        Fields(r, x);
        m = std::move(x);
        return true;
    } else {
        return false;
    }
}

}  // namespace

// Decides which headers FrameReader accepts. A new frame type has to be listed here as well as in
// a kFrameOf specialization: the static_assert does not look at this switch, and a type left out
// would end the connection's framing.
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
    // Reached for a value outside the enumerators, which a cast from a byte can produce.
    return "?";
}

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

// The header is the payload length in four bytes, low byte first, then the type byte. The length
// leaves out the header itself, so an empty bye has length 0. The bound is not checked here;
// Encode does that.
std::string EncodeFrame(FrameType type, std::string_view payload) {
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    out.push_back(static_cast<char>(type));
    out.append(payload);
    return out;
}

void FrameReader::Feed(std::string_view bytes) {
    if (failed()) return;
    // Drop what was consumed before growing, so a long session does not
    // keep every byte it ever received.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // About half of the buffer or more is consumed at this point, so the move costs little
        // against what it frees: with 1000 bytes held, 600 consumed means moving 400, while 400
        // consumed waits.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

// True when Next() has something to report, be it a frame or an error in the header. It repeats
// the checks of Next() without changing anything, so the two must be changed together.
bool FrameReader::ready() const {
    if (failed()) return false;
    if (buffered() < kHeaderSize) return false;
    const char* p = buffer_.data() + start_;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    // The order matters: n is held to the bound before it is added to kHeaderSize, and a bad
    // header counts as ready without waiting for its payload.
    return n > kMaxPayload || !KnownFrameType(static_cast<uint8_t>(p[4])) || buffered() >= kHeaderSize + n;
}

// Gives one frame per call, so a caller repeats it until it is empty. Empty means either that more
// bytes are needed or that the header was bad; failed() tells which.
std::optional<Frame> FrameReader::Next() {
    if (failed() || buffered() < kHeaderSize) return std::nullopt;
    const char* p = buffer_.data() + start_;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    uint8_t type = static_cast<uint8_t>(p[4]);
    // Refused from the header alone, before any payload is awaited; otherwise the buffer would
    // grow towards whatever length was announced.
    if (n > kMaxPayload) {
        error_ = "frame of " + std::to_string(n) + " bytes exceeds the bound of " + std::to_string(kMaxPayload);
        return std::nullopt;
    }
    if (!KnownFrameType(type)) {
        error_ = "unknown frame type " + std::to_string(type);
        return std::nullopt;
    }
    if (buffered() < kHeaderSize + n) return std::nullopt;
    Frame f;
    f.type = static_cast<FrameType>(type);
    // The frame gets its own copy, since p points into buffer_ and a later Feed may move or erase
    // those bytes.
    f.payload.assign(p + kHeaderSize, n);
    start_ += kHeaderSize + n;
    // With nothing left over the buffer can be emptied without moving a byte. start_ has to go
    // back to 0 with it.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return f;
}

FrameType TypeOf(const Message& m) {
    // x arrives as a const reference. Without remove_cvref_t the lookup would miss the
    // specializations and give the primary template's value.
    return std::visit([](const auto& x) { return kFrameOf<std::remove_cvref_t<decltype(x)>>; }, m);
}

std::string Encode(const Message& m) {
    Writer w;
    std::visit([&](const auto& x) { Fields(w, x); }, m);
    std::string payload = w.take();
    // An empty string means the message does not fit in a frame. A real frame has at least its
    // header, so the two cannot be confused.
    if (payload.size() > kMaxPayload) return {};
    return EncodeFrame(TypeOf(m), payload);
}

Decoded Decode(const Frame& f) {
    Reader r(f.payload);
    Message m;
    if (!DecodeAs(f.type, r, m)) r.fail("unknown frame type " + std::to_string(static_cast<int>(f.type)));
    // Bytes left over are an error too, so both sides must agree on the whole field list. The ok()
    // test keeps this from being judged after a read that stopped early.
    if (r.ok() && r.left() != 0)
        r.fail(std::to_string(r.left()) + " bytes after the last field of a " + FrameTypeName(f.type) + " frame");
    Decoded d;
    // The message is handed over only if everything was read; otherwise it stays unset and the
    // error names the frame type.
    if (r.ok()) d.message = std::move(m);
    else d.error = std::string(FrameTypeName(f.type)) + " frame: " + r.error();
    return d;
}

}  // namespace cslink
