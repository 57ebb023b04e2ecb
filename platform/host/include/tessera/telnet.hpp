// The telnet side of one terminal connection: a state machine fed with the
// bytes the peer sent, which calls back with the caller's data, the bytes to
// write to the socket, and what the terminal told about itself.  It does no
// I/O of its own, so the server, the tests and the fuzzer drive it alike.
//
// The host offers ECHO and SUPPRESS-GO-AHEAD, asks for the terminal type and
// the window size, and accepts BINARY in both directions (transfers switch it
// on).  Every other option is refused once; the same option offered again is
// not answered, so a confused peer cannot hold the host in a loop.  Options
// never carry anything towards the login: NEW-ENVIRON is refused and its
// subnegotiations are dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessera {

class TelnetCodec {
public:
    struct Events {
        std::function<void(std::string_view bytes)> data;  // the caller's bytes, IAC undoubled
        std::function<void(std::string_view bytes)> send;  // to be written to the socket, in order
        std::function<void(int width, int height)> windowSize;
        std::function<void(std::string_view name)> terminalType;
        std::function<void(unsigned char command)> command;  // IP, AO, BREAK, AYT, EC, EL
    };

    // The callbacks must stay valid while the codec lives; they may call
    // Send() but must not destroy the codec.
    explicit TelnetCodec(Events events);
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // The host's opening negotiation.
    void Start();
    void Receive(std::string_view bytes);
    // Sends the bytes as data: IAC is doubled.
    void Send(std::string_view bytes);
    // Asks for (or leaves) binary transmission in both directions.
    void RequestBinary(bool on);
    bool BinaryIn() const { return binaryIn_; }
    bool BinaryOut() const { return binaryOut_; }

    const std::string& terminalType() const { return terminalType_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The terminal told its height (a window size with a height above 0).
    bool heightReported() const { return heightReported_; }

private:
    struct Parser;
    void OnEvent(void* event);

    Events events_;
    std::unique_ptr<Parser> parser_;
    std::string pendingData_;   // data of one Receive(), handed over at its end
    std::string terminalType_;
    int width_ = 80;
    int height_ = 24;
    bool heightReported_ = false;
    bool binaryIn_ = false;
    bool binaryOut_ = false;
    bool receiving_ = false;
    // A subnegotiation longer than any the host reads is cut here, before
    // the parser (whose own overflow would let the rest through as data).
    int frame_ = 0;             // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
    size_t subLength_ = 0;
    unsigned char refused_[32] = {};  // options already refused (bit per option)
};

}  // namespace tessera
