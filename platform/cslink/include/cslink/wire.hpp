// The client/server wire: frames of a type and a bounded payload, and the
// messages they carry.  The codec does no I/O: bytes are fed to a
// FrameReader, which hands back whole frames; Decode turns a frame into a
// message and Encode a message into the bytes of one frame.  WIRE.md beside
// this code gives the byte layout.
#pragma once

#include <cslink/layout.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cslink {

// Version 2 added OnDeck.  A host speaks every version from kOldestVersion
// to kVersion and welcomes a client in the client's own.
inline constexpr uint16_t kVersion = 2;
inline constexpr uint16_t kOldestVersion = 1;
inline constexpr char kMagic[] = "TSLINK";          // 6 bytes, no terminator on the wire
inline constexpr uint32_t kMaxPayload = 1u << 20;    // 1 MiB
inline constexpr size_t kHeaderSize = 5;             // u32 length, u8 type
inline constexpr size_t kChunkSize = 64 * 1024;      // file bytes per chunk frame
inline constexpr int kMaxStreamPackets = 999;

enum class FrameType : uint8_t {
    Hello = 0x01,        // client: magic, version
    Welcome = 0x02,      // host: version, host name
    Login = 0x03,        // client: user ID, password
    LoginOk = 0x04,      // host: the user ID as stored
    LoginFailed = 0x05,  // host: reason, whether the host closes
    Error = 0x06,        // host: a protocol error (the host closes after it)
    Bye = 0x07,          // client: logoff
    Shutdown = 0x08,     // host: "Session shutdown"
    Notice = 0x09,       // host: the logon notice
    Request = 0x10,      // client: id, application, text, item
    Packet = 0x11,       // client: id, application, name, item
    Reply = 0x12,        // host: id, the reply
    OnDeck = 0x13,       // client: id, application (version 2): is it registered?
    StreamStart = 0x20,  // client: id, application, request, stream name, limit
    StreamPacket = 0x21, // host: id, index, the request it answers, the reply
    StreamEnd = 0x22,    // host: id, packets sent, why it ended
    DownloadBegin = 0x30,// host: id, size, name
    DownloadChunk = 0x31,// host: id, bytes
    TransferEnd = 0x32,  // host: id, outcome
    UploadReady = 0x38,  // host: id (the module named the destination)
    UploadChunk = 0x39,  // client: id, bytes
    UploadEnd = 0x3A,    // client: id, complete or abandoned
};
bool KnownFrameType(uint8_t type);
const char* FrameTypeName(FrameType type);

struct Frame {
    FrameType type{};
    std::string payload;
};

// Pre: payload.size() <= kMaxPayload.
std::string EncodeFrame(FrameType type, std::string_view payload);

// Collects bytes until whole frames are there.  After an error (a length
// over the bound, an unknown type) it stays failed: the stream has lost its
// framing and the connection is to be closed.
class FrameReader {
public:
    void Feed(std::string_view bytes);
    // A whole frame, or nothing yet; check failed() when nothing comes.
    std::optional<Frame> Next();
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    size_t buffered() const { return buffer_.size() - start_; }
    // Next() has a frame, or an error, to give without more bytes.
    bool ready() const;

private:
    std::string buffer_;
    size_t start_ = 0;
    std::string error_;
};

// ---- messages -----------------------------------------------------------
enum class ItemKind : uint8_t { None = 0, Record = 1, Text = 2, File = 3 };
struct Item {
    ItemKind kind = ItemKind::None;
    std::string data;      // record bytes (little-endian fields) or text
    Layout layout;         // records
    uint64_t fileSize = 0; // files: announced size
    std::string fileName;  // files: the client's name for it (information)
};

enum class ReplyKind : uint8_t { Text = 0, Record = 1, Status = 2, Default = 3, None = 4 };
struct ReplyBody {
    ReplyKind kind = ReplyKind::None;
    std::string name;   // records: the request that continues a stream
    std::string data;   // text, status text or record bytes
    Layout layout;      // records
    int32_t code = 0;   // status
};

enum class Outcome : uint8_t {
    WriteOk = 0,
    WriteMayBeIncomplete = 1,
    WriteDenied = 2,
    WriteDeniedNotFound = 3,
    WriteDeniedIoError = 4,
    RequestAborted = 5,
};
const char* OutcomeText(Outcome outcome);  // "Write ok", ...
inline constexpr const char* kSessionShutdown = "Session shutdown";

enum class StreamEndReason : uint8_t { DefaultAnswer = 0, Limit = 1, NoContinuation = 2, Refused = 3 };

struct HelloMsg { uint16_t version = kVersion; };
struct WelcomeMsg { uint16_t version = kVersion; std::string host; };
struct LoginMsg { std::string userId, password; };
struct LoginOkMsg { std::string userId; };
struct LoginFailedMsg { std::string reason; bool closing = false; };
struct ErrorMsg { std::string text; };
struct ByeMsg {};
struct ShutdownMsg { std::string text = kSessionShutdown; };
struct NoticeMsg { bool given = false; std::string text, application, extra; };
struct RequestMsg { uint32_t id = 0; std::string application, text; Item item; };
struct PacketMsg { uint32_t id = 0; std::string application, name; Item item; };
struct ReplyMsg { uint32_t id = 0; ReplyBody reply; };
struct StreamStartMsg { uint32_t id = 0; std::string application, request, streamName; uint16_t limit = kMaxStreamPackets; };
struct StreamPacketMsg { uint32_t id = 0; uint32_t index = 0; std::string requestText; ReplyBody reply; };
struct StreamEndMsg { uint32_t id = 0; uint32_t count = 0; StreamEndReason reason = StreamEndReason::DefaultAnswer; };
struct DownloadBeginMsg { uint32_t id = 0; uint64_t size = 0; std::string name; };
struct DownloadChunkMsg { uint32_t id = 0; std::string bytes; };
struct TransferEndMsg { uint32_t id = 0; Outcome outcome = Outcome::WriteOk; };
struct UploadReadyMsg { uint32_t id = 0; };
struct UploadChunkMsg { uint32_t id = 0; std::string bytes; };
struct UploadEndMsg { uint32_t id = 0; bool complete = true; };
// Answered by a Reply with a status: code 1 when the application is
// registered on the host, 0 when it is not.
struct OnDeckMsg { uint32_t id = 0; std::string application; };

using Message = std::variant<HelloMsg, WelcomeMsg, LoginMsg, LoginOkMsg, LoginFailedMsg, ErrorMsg, ByeMsg, ShutdownMsg,
                             NoticeMsg, RequestMsg, PacketMsg, ReplyMsg, StreamStartMsg, StreamPacketMsg, StreamEndMsg,
                             DownloadBeginMsg, DownloadChunkMsg, TransferEndMsg, UploadReadyMsg, UploadChunkMsg,
                             UploadEndMsg, OnDeckMsg>;

FrameType TypeOf(const Message& message);
// The bytes of one frame; an empty string when the message does not fit
// the bound (the caller splits files into chunks of kChunkSize).
std::string Encode(const Message& message);

struct Decoded {
    std::optional<Message> message;
    std::string error;  // when there is no message
};
// Checks every length against what is left, every enumeration against its
// values, that texts carry no zero byte, that a record's layout fits it,
// and that nothing follows the last field.
Decoded Decode(const Frame& frame);

}  // namespace cslink
