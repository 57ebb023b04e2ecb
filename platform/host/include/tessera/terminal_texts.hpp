// The host's own texts for terminal callers, by number.  They live in one
// table so that they can move into the host's message file as a block; the
// numbers are the ones they will carry there.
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

// The text of that number (a printf format where it takes values).
const char* TermText(int number);

}  // namespace tessera
