#include <tessera/terminal_texts.hpp>

#include <tessera/core.hpp>
#include <tessera/messages.hpp>

namespace tessera {

const char* TermText(int number) {
    // The server opens the host's texts before it takes a caller; a host
    // without them (a test harness that did not install TSSPRIME.MSG) shows
    // nothing rather than stopping, and says so once.
    if (!messages::PrimeFile()) {
        static bool told = false;
        if (!told) Log("the host's texts (TSSPRIME.MCV) are not open: host texts are left out");
        told = true;
        return "";
    }
    return messages::PrimeText(number);
}

}  // namespace tessera
