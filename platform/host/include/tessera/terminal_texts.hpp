// The host's own texts for terminal callers, by number: the messages of
// TSSPRIME.MSG (tessera::prime names every one of them; these are the
// first 38 under the names the terminal code has always used).
#pragma once

namespace tessera {

enum TermTextNumber {
    kTextGreeting = 1,
    kTextUserIdPrompt,
    kTextPasswordPrompt,
    kTextBadLogin,
    kTextTooManyAttempts,
    kTextAddressLocked,
    kTextBoardFull,
    kTextLoginTimeout,
    kTextSignUpHint,
    kTextNewIdPrompt,
    kTextNewIdRefused,
    kTextNewPasswordPrompt,
    kTextNewPasswordAgain,
    kTextNewPasswordMismatch,
    kTextNewPasswordRefused,
    kTextAccountCreated,
    kTextWelcome,
    kTextMenuHead,
    kTextMenuModule,
    kTextMenuFoot,
    kTextMenuPrompt,
    kTextUnknownChoice,
    kTextWhoHead,
    kTextWhoLine,
    kTextPageWhom,
    kTextPageText,
    kTextPageNotOnline,
    kTextPageSelf,
    kTextPageSent,
    kTextPageFrom,
    kTextGoodbye,
    kTextIdleWarning,
    kTextIdleLogoff,
    kTextShutdown,
    kTextWhereMenu,
    kTextWhereLogon,
    kTextWhereLogoff,
    kTextSignUpClosed,
    kTextLast
};

// The text of that number in the current caller's language (a printf
// format where it takes values), from TSSPRIME.MCV.  Valid for the next
// few text calls.
const char* TermText(int number);

}  // namespace tessera
