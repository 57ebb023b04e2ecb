#include <tessera/terminal_texts.hpp>

namespace tessera {
namespace {

struct Text {
    int number;
    const char* text;
};

// Line ends are "\n"; the terminal's output turns them into CR LF.
const Text kTexts[] = {
    {kTextGreeting, "\nTessera bulletin board.\n"},
    {kTextUserIdPrompt, "User ID: "},
    {kTextPasswordPrompt, "Password: "},
    {kTextBadLogin, "Wrong user ID or password.\n"},
    {kTextTooManyAttempts, "Too many failed attempts. Goodbye.\n"},
    {kTextAddressLocked, "Too many failed logins from your address; please try again later.\n"},
    {kTextBoardFull, "The board is full right now; please call again later.\n"},
    {kTextLoginTimeout, "\nLogin timed out. Goodbye.\n"},
    {kTextSignUpHint, "New callers: type NEW as your user ID.\n"},
    {kTextNewIdPrompt, "Choose a user ID (up to 29 characters): "},
    {kTextNewIdRefused, "That user ID cannot be used: %s\n"},
    {kTextNewPasswordPrompt, "Choose a password (6 characters or more): "},
    {kTextNewPasswordAgain, "Type the password again: "},
    {kTextNewPasswordMismatch, "The two passwords differ.\n"},
    {kTextNewPasswordRefused, "That password cannot be used: %s\n"},
    {kTextAccountCreated, "Your account %s is ready.\n"},
    {kTextWelcome, "Welcome, %s.\n"},
    {kTextMenuHead, "\nMain menu\n"},
    {kTextMenuModule, "  %2d  %s\n"},
    {kTextMenuFoot, "   P  Page another caller\n   W  Who is on line\n   G  Goodbye (log off)\n"},
    {kTextMenuPrompt, "Your choice (number or name, ? for the menu): "},
    {kTextUnknownChoice, "There is no choice \"%s\" here.\n"},
    {kTextWhoHead, "Chan  User ID                        Where\n"},
    {kTextWhoLine, "%4d  %-29s  %s\n"},
    {kTextPageWhom, "Page whom (user ID)? "},
    {kTextPageText, "Message: "},
    {kTextPageNotOnline, "%s is not on line.\n"},
    {kTextPageSelf, "You cannot page yourself.\n"},
    {kTextPageSent, "Page sent to %s.\n"},
    {kTextPageFrom, "\n*** Page from %s: %s\n"},
    {kTextGoodbye, "Goodbye, %s.\n"},
    {kTextIdleWarning, "\n*** You have been idle; you will be logged off in %d minute(s) unless you type something.\n"},
    {kTextIdleLogoff, "\n*** Idle too long: you are logged off.\n"},
    {kTextShutdown, "\n*** The board is shutting down now. Goodbye.\n"},
    {kTextWhereMenu, "main menu"},
    {kTextWhereLogon, "logging on"},
    {kTextWhereLogoff, "logging off"},
    {kTextSignUpClosed, "This board takes no new callers by sign-up.\n"},
};

}  // namespace

const char* TermText(int number) {
    for (const auto& t : kTexts)
        if (t.number == number) return t.text;
    return "";
}

}  // namespace tessera
