// zovada: the message compiler.
//
//   zovada NAME                 compiles NAME.MSG of the current directory into NAME.MCV
//   zovada --dump NAME.MCV [--language NAME] [NUMBER]
//                               prints the messages (or one) of a compiled file
//   zovada --header NAME.MSG [--output FILE] [--namespace NAME]
//                               writes a C++ header of the option numbers
//
// Exit status: 0 done, 1 the file does not compile or cannot be read, 2 usage.
#include <textblock/languages.hpp>
#include <textblock/mcv.hpp>
#include <textblock/message_compiler.hpp>
#include <dos/letter_case.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace tidings;

namespace {

// Returns the usage status, so callers can end with `return Usage()`.
int Usage() {
    std::cerr << "usage: zovada NAME\n"
                 "       zovada --dump NAME.MCV [--language NAME] [NUMBER]\n"
                 "       zovada --header NAME.MSG [--output FILE] [--namespace NAME]\n";
    return 2;
}

using dos::Upper;

// The file in `dir` whose name equals `name` without regard to case, else
// `dir / name` as given.
// The value of a result, or its text thrown for the command's own catch.
template <typename T>
T Take(base::Result<T> result) {
    // Turns a failed result into an exception, so each command reports every error in one catch,
    // with status 1. Calls therefore belong inside a try block.
    if (!result.ok()) throw std::runtime_error(result.status().message());
    // Moving the value out also serves types that cannot be copied.
    return std::move(result.value());
}

// An exact match wins; only then is the directory searched without regard to case, so that `news`
// finds NEWS.MSG on a case-sensitive file system.
fs::path FindFile(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(dir / name, ec)) return dir / name;
    // An empty dir is searched as ".", but the result is still built from dir as given. If the
    // directory cannot be read, the loop ends and the name as given is returned, leaving the error
    // to whoever opens it.
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec))
        if (Upper(it->path().filename().string()) == Upper(name)) return dir / it->path().filename();
    return dir / name;
}

int Compile(std::string name) {
    // Accepts the name with its extension too, in any case: News.msg becomes News. The length test
    // leaves a bare ".MSG" alone.
    if (name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".MSG") name.resize(name.size() - 4);
    fs::path source = FindFile(".", name + ".MSG");
    fs::path target = source;
    // The compiled file lies beside the source and follows its case: news.msg gives news.mcv,
    // while NEWS.MSG and News.Msg give the upper-case extension.
    target.replace_extension(source.extension() == ".msg" ? ".mcv" : ".MCV");
    try {
        auto summary = Take(compiler::Compile(source, target));
        std::cout << target.filename().string() << ": " << summary.options.size() << " messages, "
                  << summary.languages.size() << (summary.languages.size() == 1 ? " language\n" : " languages\n");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zovada: " << e.what() << "\n";
        return 1;
    }
}

// Opens the file twice, first for its language names and then with a table made of them, and
// prints one message or all.
int Dump(const std::vector<std::string>& args) {
    std::string file, language;
    long number = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--language" && i + 1 < args.size()) {
            language = args[++i];
        } else if (file.empty()) {
            file = args[i];
        } else if (number < 0 && !args[i].empty() && std::isdigit(static_cast<unsigned char>(args[i][0]))) {
            number = std::strtol(args[i].c_str(), nullptr, 10);
        } else {
            return Usage();
        }
    }
    if (file.empty()) return Usage();
    try {
        fs::path path = FindFile(fs::path(file).parent_path(), fs::path(file).filename().string());
        // The file's own languages serve as the table, so that --language
        // takes any of them (or an abbreviation) and falls back as a caller would.
        std::vector<Language> own;
        auto plain = Take(mcv::File::Open(path, file, nullptr));
        for (auto& n : plain->languageNames()) own.push_back(Language{n});
        // Declared before mcvFile, which is given a pointer to it, so the table is destroyed after
        // the file.
        LanguageTable table(own);
        auto mcvFile = Take(mcv::File::Open(path, file, &table));
        // Without --language the first language of the file is used.
        int caller = 0;
        if (!language.empty()) {
            caller = table.find(language);
            if (caller < 0) {
                std::cerr << "zovada: " << file << " has no language \"" << language << "\"\n";
                return 1;
            }
        }
        if (number >= 0) {
            std::cout << Take(mcvFile->text(static_cast<int>(number), caller));
            // The extra line end is only for a terminal; redirected output holds the message text
            // and nothing more.
            if (isatty(1)) std::cout << "\n";
            return 0;
        }
        std::cout << file << ": " << mcvFile->messageCount() << " messages; languages:";
        for (size_t i = 0; i < mcvFile->languageNames().size(); ++i)
            std::cout << (i ? ", " : " ") << mcvFile->languageNames()[i];
        std::cout << "\n";
        if (!language.empty()) std::cout << "shown in " << table[caller].name << "\n";
        for (int m = 0; m < mcvFile->messageCount(); ++m) {
            // Tells which language the text really comes from, since a message may fall back to
            // another one than asked for. Its index works on the table because the table was
            // filled in the file's own order.
            auto at = mcvFile->locate(m, caller);
            std::cout << "--- " << m;
            if (mcvFile->languageCount() > 1) std::cout << " (" << table[at.fileLanguage].name << ")";
            std::cout << "\n" << Take(mcvFile->text(m, caller)) << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zovada: " << e.what() << "\n";
        return 1;
    }
}

int Header(const std::vector<std::string>& args) {
    std::string source, output, space;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--output" && i + 1 < args.size()) output = args[++i];
        else if (args[i] == "--namespace" && i + 1 < args.size()) space = args[++i];
        else if (source.empty()) source = args[i];
        else return Usage();
    }
    if (source.empty()) return Usage();
    // Derives the namespace from the file name: dir/STARTUP.MSG gives startup_msg.
    if (space.empty()) {
        space = fs::path(source).stem().string();
        for (auto& c : space) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        space += "_msg";
    }
    try {
        // No target path is passed, as only the summary is needed. Compiling comes before the
        // output is opened, so a source with errors leaves an existing header as it was.
        auto summary = Take(compiler::Compile(source, std::nullopt));
        std::string text = compiler::HeaderText(summary, space, fs::path(source).filename().string());
        if (output.empty()) {
            std::cout << text;
            return 0;
        }
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << text;
        // One test covers both a file that could not be opened and a failed write, since the
        // stream keeps its error state and flush forces buffered text out.
        if (!out.flush()) {
            std::cerr << "zovada: cannot write " << output << "\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "zovada: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    // The command word is cut off; with nothing after it, Dump and Header find no file name and
    // print the usage text.
    if (args[0] == "--dump") return Dump({args.begin() + 1, args.end()});
    if (args[0] == "--header") return Header({args.begin() + 1, args.end()});
    // The empty test has to precede the look at the first character. A leading dash means an
    // unknown option, not a source name.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return Usage();
    return Compile(args[0]);
}
