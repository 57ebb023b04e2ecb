/*
 * Reads numbered messages from message files into one reused buffer. open adds a file to files_,
 * which owns it, and makes it current; readMessage then calls messageSize to locate the text
 * before reading it. setBufferSize has to come before either of those two, and saved_ holds one
 * earlier file that pop can bring back.
 */
#include <support/mcv_reader.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tidings::mcv {

Reader::Reader(ErrorSink sink, const LanguageTable* languages) : sink_(std::move(sink)), languages_(languages) {
    resolver_ = [](const std::string& dosName) {
        std::string path = dosName;
        std::replace(path.begin(), path.end(), '\\', '/');
        return std::filesystem::path(path);
    };
}

Reader::~Reader() = default;

void Reader::setBufferSize(size_t size) {
    // Two bytes are the least a cut message needs, for its star and terminator. The buffer only
    // grows, and growing it makes pointers from readMessage invalid.
    size = std::max<size_t>(size, 2);
    if (size <= bufferSize_) return;
    buffer_.assign(size + 1, '\0');
    bufferSize_ = size;
}

File* Reader::open(const std::string& name) {
    if (!directoryRead_) {
        directoryRead_ = true;
        const char* path = std::getenv("MCVPATH");
        if (path && *path) {
            directory_.assign(path, strnlen(path, 79));
            if (directory_.back() != '\\' && directory_.back() != ':') directory_ += '\\';
        }
    }
    std::string full = name;
    bool hasDrive = name.size() >= 2 && name[1] == ':';
    // The MCVPATH directory goes in front of bare names only; a drive or a backslash in the name
    // turns it off.
    if (!directory_.empty() && !hasDrive && name.find('\\') == std::string::npos) full = directory_ + name;

    saved_ = current_;
    // Cleared before the attempt, so that a failed open leaves no current file.
    current_ = nullptr;
    auto file = File::Open(resolver_(full), full, languages_);
    if (!file.ok()) Fail(sink_, file.status().message());
    current_ = file->get();
    files_.push_back(std::move(*file));
    return current_;
}

int Reader::messageSize(int number) {
    if (bufferSize_ == 0) Fail(sink_, "INIMSG NOT CALLED");
    if (!current_) Fail(sink_, "NO MESSAGE FILE IS OPEN");
    if (number < 0 || number >= current_->messageCount())
        Fail(sink_, Format("MESSAGE NUMBER %d OUT OF RANGE IN %s", number, current_->name().c_str()));
    pending_ = current_->locate(number, caller_);
    lastLanguage_ = pending_.fileLanguage;
    truncated_ = pending_.size > bufferSize_;
    return static_cast<int>(truncated_ ? bufferSize_ : pending_.size);
}

const char* Reader::readMessage(int number) {
    size_t size = static_cast<size_t>(messageSize(number));
    if (!current_->readAt(pending_.offset, buffer_.data(), size))
        Fail(sink_, Format("CANNOT READ MESSAGE NUMBER %d (LANGUAGE %d) IN %s", number, pending_.fileLanguage,
                           current_->name().c_str()));
    // With an 80-byte buffer, a 100-byte message keeps bytes 0 to 77, then has the star at 78 and
    // the terminator at 79.
    if (truncated_) {
        buffer_[bufferSize_ - 2] = '*';
        buffer_[bufferSize_ - 1] = '\0';
    } else {
        // A damaged file may lack the terminator; the buffer never does.
        buffer_[size] = '\0';
    }
    current_->currentMessage = number;
    return buffer_.data();
}

void Reader::close(File* file) {
    if (!file) return;
    // Pointers to the file are cleared before its owner is erased. Closing the current file does
    // not bring back the saved one.
    if (current_ == file) current_ = nullptr;
    if (saved_ == file) saved_ = nullptr;
    auto it = std::find_if(files_.begin(), files_.end(), [&](auto& f) { return f.get() == file; });
    if (it != files_.end()) files_.erase(it);
}

// There is one level only: a second push, or an open, replaces the saved file.
void Reader::push(File* other) {
    saved_ = current_;
    current_ = other;
}

void Reader::pop() {
    current_ = saved_;
    saved_ = nullptr;
}

std::string Reader::context() const {
    if (!current_) return {};
    return "MSG:" + current_->name() + "/" + std::to_string(current_->currentMessage);
}

}  // namespace tidings::mcv
