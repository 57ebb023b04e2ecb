// The module's compiled message file, reached through the host: numbered
// texts printed into the host's output buffer, and typed options.
//
// The host's selected message file is shared with every other module; with
// auto-select on (the default, and always after Open) each numbered text or
// option operation selects this file first.  PrintFormat, PrintChar, HasKey
// and the literal FormatToHost do not select.
//
// Output goes to HostOutputPointer and advances it.  Writing stops at the
// end of the host's output buffer (the text is cut there), so the caller
// flushes often enough for what it prints.
//
// Texts and options returned as pointers belong to the host and may be
// overwritten by the next host text call.
#pragma once

#include <host/host.h>

#include <cstdarg>
#include <cstdint>

// The module-wide formatting buffer of FormatToHost.
inline constexpr int kFormatBufferSize = 2048;
extern char ModuleFormatBuffer[kFormatBufferSize];

class MessageFile {
public:
    MessageFile() = default;
    explicit MessageFile(int autoSelect);
    MessageFile(const char* fileName, int autoSelect);
    ~MessageFile();  // closes
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;

    // Closes a file this object has open, then opens fileName; auto-select
    // is on afterwards.  Returns the host's handle, unchecked.
    HostMessageFile* Open(const char* fileName);
    // 0 when nothing is open, else the host's result.
    int Close();
    void Select();

    // Message number's text as a printf format; returns the characters written.
    int Print(int number, ...);
    int PrintV(int number, va_list arguments);
    // One variant of a random group: message number holds the count C, the
    // variants follow it.  C of 0 is a fatal stop.
    int PrintRandom(int number, ...);
    int PrintFormat(const char* format, ...) HOST_PRINTF(2, 3);
    void PrintChar(char character);
    // Formats into ModuleFormatBuffer and hands it to HostPrintText.
    void FormatToHost(int number, ...);
    void FormatToHost(const char* format, ...) HOST_PRINTF(2, 3);

    const char* Text(int number);
    const char* RawText(int number);

    int NumericOption(int number, int minimum, int maximum);
    long LongOption(int number, long minimum, long maximum);
    int YesNoOption(int number);
    const char* StringOption(int number);
    int HasKey(const char* keyName);

    HostMessageFile* Handle() const { return handle_; }
    int AutoSelect() const { return autoSelect_; }

private:
    void SelectIfAuto();

    HostMessageFile* handle_ = nullptr;
    int16_t autoSelect_ = 1;
};
