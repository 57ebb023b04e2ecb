/*
 * Formats numbered messages and plain text for the host, and reads options from a message file.
 * The host works on one selected message file at a time, so calls that take a message number first
 * select this object's file if autoSelect_ is set; otherwise the caller must have selected one.
 * The Print calls append at the host's shared output pointer, while FormatToHost builds its text
 * in the shared ModuleFormatBuffer and sends it at once.
 */
#include <framework/message_file.hpp>

#include <cstdio>
#include <cstdlib>

char ModuleFormatBuffer[kFormatBufferSize];

namespace {

// Formats at the output pointer, cut at the end of the host's buffer (which
// has room for a terminator past HostOutputSize), and advances the pointer
// by what was written.
int FormatAtOutput(const char* format, va_list arguments) {
    if (!format) format = "";
    long room = static_cast<long>(HostOutputBuffer + HostOutputSize - HostOutputPointer);
    if (room < 0) room = 0;
    // The size passed counts the terminator, hence the extra one. With 10 characters of room, a
    // text of 25 stores 10 and a NUL, but vsnprintf returns 25.
    int n = std::vsnprintf(HostOutputPointer, static_cast<size_t>(room) + 1, format, arguments);
    if (n < 0) n = 0;
    // Without this cut the pointer would move by the full length, past the end of the buffer.
    if (n > room) n = static_cast<int>(room);
    HostOutputPointer += n;
    return n;
}

}  // namespace

MessageFile::MessageFile(int autoSelect) : autoSelect_(static_cast<int16_t>(autoSelect)) {}

MessageFile::MessageFile(const char* fileName, int autoSelect) : autoSelect_(static_cast<int16_t>(autoSelect)) {
    Open(fileName);
}

MessageFile::~MessageFile() { Close(); }

HostMessageFile* MessageFile::Open(const char* fileName) {
    // Releases the file held so far, whose handle would otherwise be overwritten and lost.
    Close();
    handle_ = HostOpenMessageFile(fileName);
    autoSelect_ = 1;
    return handle_;
}

int MessageFile::Close() {
    // Makes a repeated close harmless, including the one from the destructor after an explicit
    // Close.
    if (!handle_) return 0;
    int result = HostCloseMessageFile(handle_);
    handle_ = nullptr;
    return result;
}

void MessageFile::Select() {
    if (handle_) HostSelectMessageFile(handle_);
}

void MessageFile::SelectIfAuto() {
    if (autoSelect_) Select();
}

int MessageFile::PrintV(int number, va_list arguments) {
    // Must come before the text is fetched, because the number is looked up in the selected file.
    SelectIfAuto();
    return FormatAtOutput(HostMessageText(number), arguments);
}

int MessageFile::Print(int number, ...) {
    va_list arguments;
    va_start(arguments, number);
    int n = PrintV(number, arguments);
    va_end(arguments);
    return n;
}

int MessageFile::PrintRandom(int number, ...) {
    SelectIfAuto();
    const char* raw = HostRawMessageText(number);
    long count = 0;
    if (raw) {
        while (*raw == ' ' || *raw == '\t') ++raw;
        // Message number itself holds the count of variants as leading digits. The limit stops
        // reading after at most seven significant digits, so count cannot overflow.
        for (; *raw >= '0' && *raw <= '9' && count < 1000000; ++raw) count = count * 10 + (*raw - '0');
    }
    // A missing text or one without digits also ends here, as the remainder below cannot take a
    // zero count.
    if (count == 0) HostFatal("ZERO COUNT IN RANDOM MSG NO. %d", number);
    // The variants follow the count message: for number 50 with a count of 3, the remainder is 0
    // to 2 and the choice 51 to 53.
    int chosen = number + 1 + static_cast<int>(std::rand() % count);
    va_list arguments;
    va_start(arguments, number);
    int n = FormatAtOutput(HostMessageText(chosen), arguments);
    va_end(arguments);
    return n;
}

int MessageFile::PrintFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int n = FormatAtOutput(format, arguments);
    va_end(arguments);
    return n;
}

void MessageFile::PrintChar(char character) {
    // A full buffer drops the character. The terminator still fits, as the buffer has one byte
    // past HostOutputSize.
    if (HostOutputPointer < HostOutputBuffer + HostOutputSize) *HostOutputPointer++ = character;
    *HostOutputPointer = '\0';
}

void MessageFile::FormatToHost(int number, ...) {
    SelectIfAuto();
    const char* format = HostMessageText(number);
    va_list arguments;
    va_start(arguments, number);
    if (format) std::vsnprintf(ModuleFormatBuffer, sizeof ModuleFormatBuffer, format, arguments);
    else ModuleFormatBuffer[0] = '\0';
    va_end(arguments);
    // The finished text goes in as an argument, so a percent sign in it is not read as a format
    // again.
    HostPrintText("%s", ModuleFormatBuffer);
}

void MessageFile::FormatToHost(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    if (format) std::vsnprintf(ModuleFormatBuffer, sizeof ModuleFormatBuffer, format, arguments);
    else ModuleFormatBuffer[0] = '\0';
    va_end(arguments);
    HostPrintText("%s", ModuleFormatBuffer);
}

const char* MessageFile::Text(int number) {
    SelectIfAuto();
    return HostMessageText(number);
}

const char* MessageFile::RawText(int number) {
    SelectIfAuto();
    return HostRawMessageText(number);
}

int MessageFile::NumericOption(int number, int minimum, int maximum) {
    SelectIfAuto();
    return HostNumericOption(number, minimum, maximum);
}

long MessageFile::LongOption(int number, long minimum, long maximum) {
    SelectIfAuto();
    return HostLongOption(number, minimum, maximum);
}

int MessageFile::YesNoOption(int number) {
    SelectIfAuto();
    return HostYesNoOption(number);
}

const char* MessageFile::StringOption(int number) {
    SelectIfAuto();
    return HostStringOption(number);
}

int MessageFile::HasKey(const char* keyName) { return HostUserHasKey(keyName); }
