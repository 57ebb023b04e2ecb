// The installer's message-file reader over the checked .MCV file of
// platform/textblock: a current file, one saved by push, a message buffer
// that only grows, the caller's language and the MCVPATH directory.  Its
// errors end in the installer's fatal-error routine through the ErrorSink.
#pragma once

#include <support/error_sink.hpp>
#include <textblock/languages.hpp>
#include <textblock/mcv.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tidings::mcv {

// The installer's reader: a current file, one saved by push, a message buffer
// that only grows, and the caller's language.  Names are DOS names; the
// directory of MCVPATH is put in front of a bare name, and `resolver` turns
// the result into a path (by default: backslashes become slashes).
class Reader {
public:
    using Resolver = std::function<std::filesystem::path(const std::string& dosName)>;

    explicit Reader(ErrorSink sink, const LanguageTable* languages = nullptr);
    ~Reader();
    Reader(Reader&&) = default;
    Reader& operator=(Reader&&) = default;

    void setLanguages(const LanguageTable* languages) { languages_ = languages; }
    void setResolver(Resolver resolver) { resolver_ = std::move(resolver); }
    void setCallerLanguage(int language) { caller_ = language; }
    void setBufferSize(size_t size);

    File* open(const std::string& name);
    // Positions at message `number` for the caller's language; the bytes to
    // read, at most the buffer size.
    int messageSize(int number);
    // The message in the buffer; a message cut to the buffer ends in "*".
    const char* readMessage(int number);
    void close(File* file);
    void push(File* other);
    void pop();

    File* current() const { return current_; }
    bool truncated() const { return truncated_; }
    int lastFileLanguage() const { return lastLanguage_; }
    const std::string& messageDirectory() const { return directory_; }
    // "MSG:" + the current file's name + "/" + its current message number,
    // for the fatal-error log; empty when no file is open.
    std::string context() const;

private:
    ErrorSink sink_;
    const LanguageTable* languages_;
    Resolver resolver_;
    std::vector<std::unique_ptr<File>> files_;
    File* current_ = nullptr;
    File* saved_ = nullptr;
    std::vector<char> buffer_;
    size_t bufferSize_ = 0;
    int caller_ = 0;
    bool truncated_ = false;
    int lastLanguage_ = 0;
    bool directoryRead_ = false;
    std::string directory_;
    File::Location pending_;
};

}  // namespace tidings::mcv
