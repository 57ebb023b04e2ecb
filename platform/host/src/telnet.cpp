// The telnet codec: libtelnet does the protocol (IAC, the option state of
// RFC 1143, subnegotiations); this file holds the host's policy on top.
#include <tessera/telnet.hpp>

#include <libtelnet.h>

#include <cstring>

namespace tessera {
namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

bool Supported(unsigned char option) {
    for (const auto& o : kOptions)
        if (o.telopt == option) return true;
    return false;
}

constexpr size_t kTerminalTypeMax = 40;
constexpr size_t kSubnegotiationMax = 256;

}  // namespace

struct TelnetCodec::Parser {
    telnet_t* telnet = nullptr;
    ~Parser() {
        if (telnet) telnet_free(telnet);
    }
};

TelnetCodec::TelnetCodec(Events events) : events_(std::move(events)), parser_(std::make_unique<Parser>()) {
    parser_->telnet = telnet_init(
        kOptions,
        [](telnet_t*, telnet_event_t* event, void* self) { static_cast<TelnetCodec*>(self)->OnEvent(event); },
        0, this);
}

TelnetCodec::~TelnetCodec() = default;

void TelnetCodec::Start() {
    telnet_negotiate(parser_->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(parser_->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(parser_->telnet, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(parser_->telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(parser_->telnet, TELNET_DO, TELNET_TELOPT_NAWS);
}

void TelnetCodec::Receive(std::string_view bytes) {
    if (bytes.empty()) return;
    // Pre-pass: follow the framing just far enough to drop the tail of an
    // overlong subnegotiation.
    std::string passed;
    passed.reserve(bytes.size() + 1);
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (frame_) {
        case 0:
            if (c == TELNET_IAC) frame_ = 1;
            passed += ch;
            break;
        case 1:
            if (c == TELNET_SB) {
                frame_ = 3;
                subLength_ = 0;
            } else if (c >= TELNET_WILL && c <= TELNET_DONT) {
                frame_ = 2;
            } else {
                frame_ = 0;
            }
            passed += ch;
            break;
        case 2:
            frame_ = 0;
            passed += ch;
            break;
        case 3:
            if (c == TELNET_IAC) {
                frame_ = 4;  // decided by the next byte
                break;
            }
            if (++subLength_ <= kSubnegotiationMax) passed += ch;
            break;
        case 4:
            if (c == TELNET_IAC) {  // a doubled 255 inside the subnegotiation
                frame_ = 3;
                if (++subLength_ <= kSubnegotiationMax) passed += "\xff\xff";
                break;
            }
            passed += static_cast<char>(TELNET_IAC);
            passed += ch;
            frame_ = 0;  // SE ends it; anything else is the parser's protocol error
            break;
        }
    }
    receiving_ = true;
    pendingData_.clear();
    if (!passed.empty()) telnet_recv(parser_->telnet, passed.data(), passed.size());
    receiving_ = false;
    // Data goes out after the parser has returned, in one piece, so that a
    // callback acting on it (and sending) never runs inside the parser.
    if (!pendingData_.empty() && events_.data) {
        std::string data;
        data.swap(pendingData_);
        events_.data(data);
    }
}

void TelnetCodec::Send(std::string_view bytes) {
    if (!bytes.empty()) telnet_send(parser_->telnet, bytes.data(), bytes.size());
}

void TelnetCodec::RequestBinary(bool on) {
    // Leaving takes effect at once; entering once the peer agrees.
    if (!on) binaryIn_ = binaryOut_ = false;
    telnet_negotiate(parser_->telnet, on ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_BINARY);
    telnet_negotiate(parser_->telnet, on ? TELNET_DO : TELNET_DONT, TELNET_TELOPT_BINARY);
}

void TelnetCodec::OnEvent(void* raw) {
    auto* ev = static_cast<telnet_event_t*>(raw);
    switch (ev->type) {
    case TELNET_EV_DATA:
        pendingData_.append(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_SEND: {
        // A refusal of an option we do not support goes out once per option;
        // a peer that offers it again gets silence instead of a loop.
        const auto* b = reinterpret_cast<const unsigned char*>(ev->data.buffer);
        if (receiving_ && ev->data.size == 3 && b[0] == TELNET_IAC &&
            (b[1] == TELNET_DONT || b[1] == TELNET_WONT) && !Supported(b[2])) {
            unsigned char& bits = refused_[b[2] / 8];
            unsigned char mask = static_cast<unsigned char>(1u << (b[2] % 8));
            if (bits & mask) break;
            bits |= mask;
        }
        if (events_.send) events_.send(std::string_view(ev->data.buffer, ev->data.size));
        break;
    }
    case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(parser_->telnet);
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = true;
        break;
    case TELNET_EV_WONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = false;
        break;
    case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = true;
        break;
    case TELNET_EV_DONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = false;
        break;
    case TELNET_EV_SUBNEGOTIATION:
        // libtelnet has already undoubled IAC inside the subnegotiation.
        if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(ev->sub.buffer);
            int w = (b[0] << 8) | b[1];
            int h = (b[2] << 8) | b[3];
            // Zero means "unknown" in NAWS; absurd sizes are clamped.
            if (w > 0) width_ = w > 1000 ? 1000 : w;
            if (h > 0) height_ = h > 1000 ? 1000 : h;
            heightReported_ = h > 0;
            if (events_.windowSize) events_.windowSize(width_, height_);
        }
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name) {
            std::string name;
            for (const char* p = ev->ttype.name; *p && name.size() < kTerminalTypeMax; ++p) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (c > 0x20 && c < 0x7f) name += static_cast<char>(c);
            }
            terminalType_ = name;
            if (events_.terminalType) events_.terminalType(terminalType_);
        }
        break;
    case TELNET_EV_IAC:
        if (events_.command) events_.command(ev->iac.cmd);
        break;
    default:
        // Environment values, ZMP, MSSP, warnings: nothing of it is used.
        break;
    }
}

}  // namespace tessera
