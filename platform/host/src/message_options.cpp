// Options read by their kind, and the formatting of messages at the output
// pointer.  The checks mirror what the compiler accepted for each kind, so a
// value that passes here is one the text block's kind allows.
#include <tessera/messages.hpp>

#include <host/host.h>
#include <dos/letter_case.hpp>
#include <textblock/message_compiler.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace tessera::messages {
// In messages.cpp.
const char* Text(HostMessageFile* file, int number);
const char* SelectedName();
// Null while no file is selected. The readers below pass it on unchecked, because Text stops with
// a fatal error on a null file.
HostMessageFile* Selected();
}  // namespace tessera::messages

namespace {

using tidings::compiler::ParseInteger;
using tidings::compiler::Trim;

// Appends at HostOutputPointer and returns the characters added, cutting off what does not fit.
// With room for 10 and a text of 25, 10 are written, and the next call finds no room and returns
// 0.
int AppendV(const char* format, va_list args) {
    long room = static_cast<long>(HostOutputBuffer + HostOutputSize - HostOutputPointer);
    if (room <= 0) return 0;
    // The extra byte is for the terminator, which HostOutputSize does not count: a full buffer has
    // its zero at HostOutputBuffer + HostOutputSize, so that byte must exist too.
    int n = std::vsnprintf(HostOutputPointer, static_cast<size_t>(room) + 1, format ? format : "", args);
    if (n < 0) return 0;
    // vsnprintf returns the length the whole text would need, not what it stored; advancing by n
    // itself would carry the pointer past the end after a cut.
    long written = std::min<long>(n, room);
    HostOutputPointer += written;
    *HostOutputPointer = '\0';
    return static_cast<int>(written);
}

// Both limits are inclusive. A text that is no integer and a number out of range end in the same
// fatal stop, so callers get a usable value or none at all.
long Bounded(HostMessageFile* file, const char* name, int number, long minimum, long maximum) {
    const char* text = tessera::messages::Text(file, number);
    long value = 0;
    if (!ParseInteger(text, value) || value < minimum || value > maximum)
        HostFatal("OPTION %d OF %s: \"%s\" IS NOT A NUMBER FROM %ld TO %ld", number, name, text, minimum, maximum);
    return value;
}

int YesNo(HostMessageFile* file, const char* name, int number) {
    const char* text = tessera::messages::Text(file, number);
    // Trimmed and upper-cased first, so " yes " counts as YES; a bare "Y" does not.
    std::string word = dos::Upper(Trim(text));
    if (word == "YES") return 1;
    if (word == "NO") return 0;
    HostFatal("OPTION %d OF %s: \"%s\" IS NEITHER YES NOR NO", number, name, text);
}

}  // namespace

namespace tessera::messages {

int PrimeNumeric(int number, int minimum, int maximum) {
    // The cast loses nothing, since Bounded has already held the value between two int limits.
    return static_cast<int>(Bounded(PrimeFile(), "TSSPRIME.MCV", number, minimum, maximum));
}

int PrimeYesNo(int number) { return YesNo(PrimeFile(), "TSSPRIME.MCV", number); }

// Reads from the host's own file without touching the selection, so a module's selected file stays
// selected. The format takes one of Text's eight rotating slots, so an argument that came from
// Text must be among the seven texts fetched just before.
void PrintPrime(int number, ...) {
    const char* format = PrimeText(number);
    va_list args;
    va_start(args, number);
    AppendV(format, args);
    va_end(args);
}

}  // namespace tessera::messages

using namespace tessera::messages;

extern "C" {

int HostNumericOption(int number, int minimum, int maximum) {
    return static_cast<int>(Bounded(Selected(), SelectedName(), number, minimum, maximum));
}

long HostLongOption(int number, long minimum, long maximum) {
    return Bounded(Selected(), SelectedName(), number, minimum, maximum);
}

int HostYesNoOption(int number) { return YesNo(Selected(), SelectedName(), number); }

const char* HostStringOption(int number) { return Text(Selected(), number); }

// Returns the place of the matching word counted from 1, so {"LOW", "HIGH"} gives 2 for HIGH. The
// array must end with a null pointer; a null or empty array matches nothing and ends in the fatal
// stop.
int HostChoiceOption(int number, const char* const* words) {
    const char* text = Text(Selected(), number);
    std::string_view value = Trim(text);
    std::string list;
    for (int i = 0; words && words[i]; ++i) {
        // HostStartsWith alone would let "ON" match "ONLY"; equal lengths make it a test of the
        // whole word.
        if (value.size() == std::char_traits<char>::length(words[i]) && HostStartsWith(words[i], std::string(value).c_str()))
            return i + 1;
        list += (i ? ", " : "") + std::string(words[i]);
    }
    HostFatal("OPTION %d OF %s: \"%s\" IS NOT ONE OF %s", number, SelectedName(), text, list.c_str());
}

void HostPrintMessage(int number, ...) {
    const char* format = Text(Selected(), number);
    va_list args;
    va_start(args, number);
    AppendV(format, args);
    va_end(args);
}

void HostPrintText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendV(format, args);
    va_end(args);
}

}  // extern "C"
