/*
 * Reports the installer's errors in a box on the text screen and in a log file, and guards the
 * program's allocations. A fatal message is formatted first, then passes through enter, showBox,
 * appendLog and leave; leave throws Leave when recovery_ is set and ends the program otherwise.
 * The out-of-memory report takes the same path with a fixed text and waits for a key. The depth
 * counter links them: an error raised while another is being reported stops in enter and ends the
 * run. A device error is different, since critical puts the screen back and returns the user's
 * answer. Allocator and spr feed their own failures into these reports.
 */
#include <support/errors.hpp>

#include <dos/file_seam.hpp>
#include <support/fields.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <textblock/format.hpp>

namespace tidings::support {
namespace {

constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kLogName = "PAXCAT.OUT";
constexpr uint8_t kBoxText = 79;   // bright white on red
constexpr uint8_t kWarning = 78;   // yellow on red

// The box's text window, columns 12 to 70.
constexpr size_t kBoxWidth = 59;

// A text broken between words to lines of the box's width, so that the
// console's own wrap never cuts a word; a word longer than a line is cut.
std::string WrappedToBox(const std::string& text) {
    // Here i is the start of the text not yet written and end the next newline or the end of the
    // text, so the line breaks of the message are kept.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = text.find('\n', i);
        if (end == std::string::npos) end = text.size();
        while (end - i > kBoxWidth) {
            // The search starts at i + 59, so a space just after a full line of 59 characters
            // still counts and the line is used whole. With no space after i, the cut is forced: a
            // word of 60 characters gives a line of 59 and a line of 1.
            size_t cut = text.rfind(' ', i + kBoxWidth);
            if (cut == std::string::npos || cut <= i) cut = i + kBoxWidth;
            out.append(text, i, cut - i);
            out += '\n';
            i = cut;
            while (i < end && text[i] == ' ') ++i;
        }
        out.append(text, i, end - i);
        if (end < text.size()) out += '\n';
        // Steps over the newline; after the last line this gives size + 1, which also ends the
        // loop.
        i = end + 1;
    }
    return out;
}

std::tm LocalNow(const std::function<std::time_t()>& clock) {
    std::time_t now = clock ? clock() : std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

// A copy of a box's sheet with what the display needs done to it: bright
// white text on a monochrome display, a blinking frame when asked.
Image Prepared(const Screen& screen, const Image& sheet, const Box& b, bool blink) {
    Image image = sheet;
    for (int y = b.y1; y <= b.y2; ++y)
        for (int x = b.x1; x <= b.x2; ++x) {
            uint8_t& a = image[CellOffset(x, y) + 1];
            // Keeps the background in the high four bits and sets the foreground to 15: 0x4E
            // becomes 0x4F.
            if (!screen.colour()) a = static_cast<uint8_t>((a & 0xF0) | 0x0F);
            bool frame = y == b.y1 || y == b.y2 || x == b.x1 || x == b.x2;
            if (blink && frame) a |= 0x80;
        }
    return image;
}

}  // namespace

Errors::Errors(Screen& screen, const Sheets& sheets) : screen_(screen), sheets_(sheets) {}

// Does not return: should terminate_ come back, std::exit still ends the program. The callers have
// no code for carrying on after it.
void Errors::end(int code) {
    if (terminate_) terminate_(code);
    std::exit(code);
}

std::string Errors::dateText() const {
    std::tm tm = LocalNow(clock_);
    // tm_year counts from 1900, so 2005 is 105 and prints as 05.
    return Format("%02d-%s-%02d", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year % 100);
}

std::string Errors::timeText() const {
    std::tm tm = LocalNow(clock_);
    // Even seconds, as the file system's packed time keeps them.
    return Format("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec & ~1);
}

// Must come first in every fatal report. The first call only counts and shows the normal cursor. A
// second one writes the reboot warning in the box where the first report left off, runs the exit
// routine and ends, so a failure while reporting cannot loop.
void Errors::enter() {
    screen_.setCursorShape(1);
    if (++depth_ < 2) return;
    screen_.setTextWindow(12, 10, 70, 14);
    screen_.gotoXY(savedColumn_, savedRow_);
    screen_.setAttribute(kWarning);
    screen_.write("\n         \x10\x10\x10 YOU SHOULD REBOOT YOUR COMPUTER \x11\x11\x11\n");
    screen_.gotoXY(0, 23);
    if (exitRoutine_) exitRoutine_();
    end(kExitSecondError);
}

void Errors::showBox(bool blink) {
    const Box& b = box::kFatalError;
    Image image = Prepared(screen_, sheets_[b.sheet], b, blink);
    screen_.explode(&image, b.x1, b.y1, b.x2, b.y2, b.column, b.row, true);
    screen_.setTextWindow(12, 10, 70, 14);
    screen_.setAttribute(kBoxText);
}

bool Errors::appendLog(const std::string& text) {
    // Through the file seam, but never through the critical-error box: the
    // log of an error must not raise another.
    std::FILE* f = dos::seam::Open(logDirectory_ / kLogName, "a");
    if (!f) return false;
    bool ok = dos::seam::Write(text.data(), text.size(), f) == text.size();
    // Close stands before ok in the condition so that the file is closed even after a failed
    // write; a failing close also makes the result false.
    ok = dos::seam::Close(f) == 0 && ok;
    return ok;
}

// The position is saved for enter, which writes its warning there if another error follows. Never
// returns: it ends the program or throws, so local objects up to the handler are destroyed in the
// second case.
void Errors::leave(int code) {
    savedColumn_ = screen_.cursorColumn();
    savedRow_ = screen_.cursorRow();
    if (!recovery_) {
        screen_.write("\n\nUnexpected exit, no recovery method supplied...\n");
        screen_.gotoXY(0, 23);
        if (exitRoutine_) exitRoutine_();
        end(kExitNoRecovery);
    }
    screen_.refresh();
    throw Leave{code};
}

void Errors::fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is complete in its own string before anything is drawn, so the arguments are not
    // needed later. va_end has to come before fatalText, which does not return.
    std::string message = tidings::FormatV(format, args);
    va_end(args);
    fatalText(message);
}

void Errors::vfatal(const char* format, va_list args) { fatalText(tidings::FormatV(format, args)); }

void Errors::fatalText(const std::string& message) {
    enter();
    showBox(true);
    const std::string date = dateText(), time = timeText();
    screen_.write(date + " " + time + "\n" + WrappedToBox(message) + "\n");
    // The log gets the message unwrapped; only the screen's copy is broken to the box's width. A
    // log that cannot be written is reported in the box and the fatal path goes on.
    if (!appendLog("\n" + date + " " + time + " " + message + "\n")) screen_.write("(Can't open PAXCAT.OUT)\n");

    if (depth_ == 1 && logFlag_) {
        std::string messageText = messageContext_ ? messageContext_() : std::string();
        if (!context_.empty() || !messageText.empty()) {
            screen_.write(WrappedToBox(context_ + "," + messageText) + "\a\n");
            if (!appendLog(context_ + "," + messageText + "\n")) screen_.write("(Can't re-open PAXCAT.OUT)\n");
        }
        // Bit 7 is the blink bit, so 79 (0x4F) becomes 0xCF.
        screen_.setAttribute(kBoxText | 0x80);
        screen_.write("                One moment please...");
        screen_.refresh();
        // A second error raised by the hook writes its warning from here.
        savedColumn_ = screen_.cursorColumn();
        savedRow_ = screen_.cursorRow();
        // The hook receives the bare file name, without logDirectory_.
        if (logHook_) logHook_(kLogName);
        // Wipes the waiting line: 16 blanks and the 20 characters of the text make 36.
        screen_.write("\r" + std::string(36, ' ') + "\r");
        screen_.setAttribute(kBoxText);
    }
    leave(kExitFatal);
}

void Errors::outOfMemory() {
    enter();
    // fatalText tests this flag before writing the context line and calling the log hook.
    logFlag_ = false;
    const std::string message = "There is not enough memory to continue.";
    showBox(false);
    const std::string date = dateText(), time = timeText();
    screen_.write(date + " " + time + "\n" + message + "\n");
    if (!appendLog("\n" + date + " " + time + " " + message + "\n")) screen_.write("(Can't open PAXCAT.OUT)\n");
    screen_.write("Please either reduce your memory requirements\n");
    screen_.write("or install more memory, and try again.\n");
    screen_.setAttribute(kWarning);
    screen_.write("    << Press any key to proceed >>");
    screen_.readKey();
    leave(kExitOutOfMemory);
}

CriticalAnswer Errors::critical(const CriticalError& error) {
    const Box& b = box::kCriticalError;
    // Everything the box and its shadow cover, from row 8, column 7 on.
    constexpr size_t kCovered = 2218;
    // The saved part is one run of bytes, not a rectangle. It starts at 2 * (80 * 8 + 7) = 1294
    // and ends before 3512, so its last cell is row 21, column 75. A box moved or enlarged needs
    // both numbers changed.
    const int coveredAt = CellOffset(7, 8);
    uint8_t under[kCovered];
    screen_.saveBytes(under, coveredAt, kCovered);
    // The box changes the console's state as well as the cells, so each value is kept here and put
    // back below; a retried operation then finds the screen as it was.
    const int column = screen_.cursorColumn(), row = screen_.cursorRow();
    const Screen::Window window = screen_.textWindow();
    const int originColumn = screen_.originColumn(), originRow = screen_.originRow();
    const uint8_t attribute = screen_.attribute();
    const int shape = screen_.cursorShape();
    const uint16_t lastKey = screen_.lastKey();

    Image image = Prepared(screen_, sheets_[b.sheet], b, false);
    screen_.explode(&image, b.x1, b.y1, b.x2, b.y2, b.column, b.row, true);
    screen_.setTextWindow(10, 9, 72, 19);
    screen_.setAttribute(kBoxText);
    screen_.gotoXY(10, 9);
    const char* action = error.writing ? "write to" : "read from";
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(error.drive)));
    if (error.characterDevice)
        screen_.print("I am unable to access the \"%.8s\" device properly.  This", error.device.c_str());
    else if (drive == 'A' || drive == 'B')
        screen_.print("I am unable to %s the %c: drive properly.  If the drive\ndoor is open, please close it.  If the "
                      "disk has been inserted\nbackwards or upside down, please re-insert it correctly.     ",
                      action, drive);
    else
        screen_.print("I am unable to %s the %c: drive properly.  If this is a\nnetwork drive, check with your system "
                      "administrator.  If not,\nthe problem may be with your disk hardware or device drivers.",
                      action, drive);

    std::string choice = "R";
    // Esc gives no answer; the question stays until one is chosen.
    while (!ChoiceField(screen_, b.column + 61, b.row + 11, choice, {"A", "R", "I"}, 0)) choice = "R";

    // Cells first, then the console's state, then refresh, so that the user sees the finished
    // result. Restoring the last key hides the answer's keystroke from the interrupted dialogue.
    screen_.showBytes(under, coveredAt, kCovered);
    screen_.setTextWindow(window.left, window.top, window.right, window.bottom);
    screen_.setOrigin(originColumn, originRow);
    screen_.gotoXY(column, row);
    screen_.setAttribute(attribute);
    screen_.setCursorShape(shape);
    screen_.setLastKey(lastKey);
    screen_.refresh();
    // Abort only moves the cursor to the last row; ending the run is left to the caller.
    if (choice == "A") {
        screen_.gotoXY(0, 24);
        return CriticalAnswer::Abort;
    }
    return choice == "I" ? CriticalAnswer::Ignore : CriticalAnswer::Retry;
}

void Errors::abortRun() {
    screen_.gotoXY(0, 24);
    if (exitRoutine_) exitRoutine_();
    // The user chose to leave, as with ESC at a prompt.
    end(1);
}

ErrorSink Errors::sink() {
    // The text goes through "%s" because a percent sign in it would otherwise be read as a format.
    // The sink holds this object's address, so the object must outlive it.
    return [this](const std::string& text) { fatal("%s", text.c_str()); };
}

const char* Errors::spr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The return address has to be taken here, in spr itself, to name the code that called spr.
    const char* out = vspr(__builtin_return_address(0), format, args);
    va_end(args);
    return out;
}

const char* Errors::vspr(const void* caller, const char* format, va_list args) {
    // Four buffers are used in turn, so a result stays valid until the fourth call after it. The
    // caller does not free it.
    char* buffer = sprBuffers_[nextSpr_];
    nextSpr_ = (nextSpr_ + 1) % 4;
    int n = std::vsnprintf(buffer, sizeof sprBuffers_[0], format, args);
    // vsnprintf gives the length the whole text needs without its final NUL, so a length equal to
    // the buffer's size is already cut.
    if (n >= static_cast<int>(sizeof sprBuffers_[0])) {
        // The code address folded into segment:offset form.
        auto address = reinterpret_cast<uintptr_t>(caller);
        fatal("OVERSIZED SPR() CALL FROM %04X:%04X\n\"%s\"", static_cast<unsigned>((address >> 16) & 0xFFFF),
              static_cast<unsigned>(address & 0xFFFF), buffer);
    }
    return buffer;
}

// ---- guarded allocation ----------------------------------------------------------

void* Allocator::checked(void* block) {
    ++calls_;
    // Counts down to a forced failure: with failAt_ at 3, two calls succeed and the third fails.
    // At 0 nothing is forced.
    bool fault = failAt_ > 0 && --failAt_ == 0;
    if (fault) {
        std::free(block);
        block = nullptr;
    }
    // outOfMemory does not return, so callers get a block that is never null.
    if (!block) errors_.outOfMemory();
    return block;
}

// A size of 0 asks for 1 byte, because malloc(0) may give null, which would be taken for lack of
// memory.
void* Allocator::allocate(size_t size) { return checked(std::malloc(size ? size : 1)); }

void* Allocator::allocateZeroed(size_t size) { return checked(std::calloc(size ? size : 1, 1)); }

void* Allocator::resize(void* old, size_t oldSize, size_t newSize) {
    // The new block comes first: if that fails and Leave is thrown, the old one is untouched and
    // still the caller's. Going from 100 to 40 bytes copies 40; when growing, the bytes past
    // oldSize are not initialised.
    void* block = allocate(newSize);
    size_t keep = std::min(oldSize, newSize);
    if (old && keep) std::memcpy(block, old, keep);
    // Freed even when nothing was copied, so that a shrink to 0 leaks nothing.
    if (old) std::free(old);
    return block;
}

char* Allocator::duplicate(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* out = static_cast<char*>(allocate(n));
    std::memcpy(out, text, n);
    return out;
}

void Allocator::release(void* block) { std::free(block); }

}  // namespace tidings::support
