// screen_demo: shows the installer's boxes and fields on a real terminal or
// on the headless screen, for the tests and for anyone checking a sheet.
//
//   screen_demo [--mono] [--headless KEYS] show BOX   a box over the background;
//                                                     keys are shown as values until ESC
//   screen_demo [...] field                           the source prompt's field
//   screen_demo [...] fatal TEXT                      a fatal error (status 70)
//   screen_demo [...] memory                          out of memory (status 49)
//   screen_demo [...] critical                        the critical-error box
//
// KEYS for --headless: characters, with \e ESC, \r Enter, \u \d \l \r
// arrows... written as \U (up) \D (down) \L (left) \R (right) \H (home)
// \E (end) \I (insert) \X (delete) \T (Tab) \B (Shift+Tab).  With
// --headless the screen is printed at the end as 25 rows of text followed
// by 25 rows of attributes (two hex digits a cell).
#include <support/cp437.hpp>
#include <support/errors.hpp>
#include <support/fields.hpp>
#include <support/screen.hpp>
#include <support/sheets.hpp>
#include <support/terminal.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tidings::support;

namespace {

const std::map<std::string, Box> kBoxes = {
    {"background", box::kBackground}, {"disk", box::kDiskPrompt},
    {"hint", box::kHint},             {"source", box::kSource},
    {"destination", box::kDestination}, {"progress", box::kProgress},
    {"nospace", box::kNoSpace},       {"title", box::kTitle},
    {"question", box::kTextBlockQuestion}, {"rip", box::kRipWarning},
    {"notes", box::kReleaseNotes},    {"rename-old", box::kRenameOld},
    {"rename-existing", box::kRenameExisting}, {"newname", box::kNewName},
    {"invalid", box::kInvalidName},   {"completion", box::kCompletion},
    {"match", box::kNamesMatch},      {"notempty", box::kNotEmpty},
    {"fatal", box::kFatalError},      {"critical", box::kCriticalError},
};

std::vector<uint16_t> ParseKeys(const char* text) {
    std::vector<uint16_t> keys;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\' || !p[1]) {
            keys.push_back(static_cast<unsigned char>(*p));
            continue;
        }
        switch (*++p) {
        case 'e': keys.push_back(key::kEsc); break;
        case 'r': keys.push_back(key::kEnter); break;
        case 'U': keys.push_back(key::kUp); break;
        case 'D': keys.push_back(key::kDown); break;
        case 'L': keys.push_back(key::kLeft); break;
        case 'R': keys.push_back(key::kRight); break;
        case 'H': keys.push_back(key::kHome); break;
        case 'E': keys.push_back(key::kEnd); break;
        case 'I': keys.push_back(key::kIns); break;
        case 'X': keys.push_back(key::kDel); break;
        case 'T': keys.push_back(key::kTab); break;
        case 'B': keys.push_back(key::kShiftTab); break;
        case '\\': keys.push_back('\\'); break;
        default: break;
        }
    }
    return keys;
}

void Dump(const Screen& screen) {
    for (int y = 0; y < kRows; ++y) {
        std::string row;
        for (int x = 0; x < kColumns; ++x) row += Utf8(Cp437ToUnicode(screen.characterAt(x, y)));
        std::printf("%s\n", row.c_str());
    }
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) std::printf("%02X", screen.attributeAt(x, y));
        std::printf("\n");
    }
}

int Usage() {
    std::fprintf(stderr, "usage: screen_demo [--mono] [--headless KEYS] show BOX | field | fatal TEXT | memory | critical\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool mono = false;
    const char* headlessKeys = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mono")) mono = true;
        else if (!std::strcmp(argv[i], "--headless") && i + 1 < argc) headlessKeys = argv[++i];
        else break;
    }
    if (i >= argc) return Usage();
    const std::string mode = argv[i];
    const std::string argument = i + 1 < argc ? argv[i + 1] : "";
    if (mode == "show" && !kBoxes.count(argument)) return Usage();

    std::unique_ptr<Backend> backend;
    TerminalBackend* terminal = nullptr;
    if (headlessKeys) {
        auto headless = std::make_unique<HeadlessBackend>(true);
        for (uint16_t k : ParseKeys(headlessKeys)) headless->push(k);
        backend = std::move(headless);
    } else {
        auto t = std::make_unique<TerminalBackend>();
        terminal = t.get();
        if (!t->fits()) {
            int columns = t->columns(), rows = t->rows();
            t.reset();
            std::fprintf(stderr, "The installer needs a screen of 80 x 25; this one is %d x %d.\n", columns, rows);
            return 1;
        }
        backend = std::move(t);
    }

    Screen screen(*backend);
    Sheets sheets;
    Errors errors(screen, sheets);
    auto exitRoutine = [&] { ExitScreen(screen); };
    errors.setExitRoutine(exitRoutine);
    int status = 0;
    try {
        screen.initialise();
        screen.detectColour(mono);
        sheets.monochrome(screen);
        screen.showImage(sheets[0]);
        errors.armRecovery();
        if (mode == "show") {
            const Box& b = kBoxes.at(argument);
            sheets.open(screen, b);
            for (;;) {
                uint16_t k = screen.readKey();
                screen.setAttribute(0x0F);
                screen.printAt(0, 0, "key %04X", k);
                if (k == key::kEsc) break;
            }
        } else if (mode == "field") {
            sheets.open(screen, box::kSource);
            std::string text = "C:\\VAVIVA";
            int accepted = EditField(screen, 2, 2, 45, text, PathFilter, kFieldUpper | kFieldInWindow);
            screen.setAttribute(0x0F);
            screen.printAt(0, 0, "%s \"%s\"", accepted ? "accepted" : "escaped", text.c_str());
            status = accepted ? 0 : 1;
        } else if (mode == "fatal") {
            errors.fatal("%s", argument.empty() ? "A fatal error." : argument.c_str());
        } else if (mode == "memory") {
            Allocator memory(errors);
            memory.failAt(1);
            memory.allocate(16);
        } else if (mode == "critical") {
            CriticalError e;
            e.drive = 'A';
            auto answer = errors.critical(e);
            status = answer == CriticalAnswer::Abort ? 3 : answer == CriticalAnswer::Retry ? 4 : 5;
        } else {
            return Usage();
        }
    } catch (const Leave& l) {
        status = l.status;
    } catch (const HeadlessBackend::KeysExhausted&) {
        status = 9;
    }
    exitRoutine();
    if (headlessKeys) Dump(screen);
    if (terminal) TerminalBackend::Restore();
    return status;
}
