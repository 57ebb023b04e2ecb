#include <textblock/mcv.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tidings::mcv {
namespace {

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool ReadFully(int fd, void* buffer, size_t size, uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size) {
        ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// ---- one file -----------------------------------------------------------------

std::unique_ptr<File> File::Open(const std::filesystem::path& path, const std::string& name,
                                 const LanguageTable* languages, const ErrorSink& sink) {
    std::unique_ptr<File> f(new File);
    f->name_ = name;
    f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (f->fd_ < 0 || fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode))
        Fail(sink, Format("CANNOT FIND \"%s\"", name.c_str()));

    // Every table must lie within the bytes before the trailer.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const std::string variables = Format("CANNOT READ \"%s\" VARIABLES", name.c_str());
    unsigned char raw[kTrailerSize];
    if (size < kTrailerSize || size > 0x7fffffffu || !ReadFully(f->fd_, raw, kTrailerSize, size - kTrailerSize))
        Fail(sink, variables);
    const uint64_t body = size - kTrailerSize;
    Trailer& t = f->trailer_;
    t.namesOffset = static_cast<int32_t>(Le32(raw));
    t.lengthTableOffset = static_cast<int32_t>(Le32(raw + 4));
    t.pointersOffset = static_cast<int32_t>(Le32(raw + 8));
    t.languageCount = static_cast<int16_t>(Le16(raw + 12));
    t.messageCount = static_cast<int16_t>(Le16(raw + 14));
    if (t.namesOffset < 0 || static_cast<uint64_t>(t.namesOffset) > body || t.languageCount < 1 ||
        t.messageCount < 0)
        Fail(sink, variables);

    // Names: each NUL-terminated, at most 15 characters; reading stops at the
    // first one that is not complete.
    const size_t languageCount = static_cast<size_t>(t.languageCount);
    {
        size_t room = static_cast<size_t>(std::min<uint64_t>(body - static_cast<uint64_t>(t.namesOffset),
                                                             languageCount * (kMaxLanguageName + 1)));
        std::vector<char> names(room);
        if (room && !ReadFully(f->fd_, names.data(), room, static_cast<uint64_t>(t.namesOffset))) Fail(sink, variables);
        size_t at = 0;
        for (size_t i = 0; i < languageCount; ++i) {
            size_t limit = std::min(room - at, kMaxLanguageName + 1);
            const char* start = names.data() + at;
            const void* nul = limit ? std::memchr(start, '\0', limit) : nullptr;
            if (!nul) break;
            size_t length = static_cast<size_t>(static_cast<const char*>(nul) - start);
            f->names_.emplace_back(start, length);
            at += length + 1;
        }
    }
    if (languages && !languages->empty()) {
        f->languages_ = languages;
        f->map_.assign(static_cast<size_t>(languages->count()), 0);
        if (f->names_.size() < languageCount) f->mismatch_ = true;
        for (size_t i = 0; i < f->names_.size(); ++i) {
            int e = languages->find(f->names_[i]);
            if (e >= 0 && (i == 0) == (e == 0))
                f->map_[static_cast<size_t>(e)] = static_cast<int>(i);
            else
                f->mismatch_ = true;
        }
    }

    const std::string pointerText = Format("CANNOT READ \"%s\" POINTER ARRAY", name.c_str());
    const size_t messageCount = static_cast<size_t>(t.messageCount);
    const uint64_t pointerBytes = (messageCount + 1) * 4;
    if (t.pointersOffset < 0 || static_cast<uint64_t>(t.pointersOffset) + pointerBytes > body) Fail(sink, pointerText);
    {
        std::vector<unsigned char> raw32(pointerBytes);
        if (!ReadFully(f->fd_, raw32.data(), raw32.size(), static_cast<uint64_t>(t.pointersOffset)))
            Fail(sink, pointerText);
        f->pointers_.resize(messageCount + 1);
        for (size_t m = 0; m <= messageCount; ++m) {
            f->pointers_[m] = Le32(raw32.data() + 4 * m);
            if (f->pointers_[m] > body || (m && f->pointers_[m] < f->pointers_[m - 1])) Fail(sink, pointerText);
        }
    }

    if (languageCount > 1) {
        if (languageCount * messageCount > static_cast<size_t>(kMaxTableEntries))
            Fail(sink, Format("TOO MANY LANGUAGES (%d) & MESSAGES (%d) IN \"%s\"", t.languageCount, t.messageCount,
                              name.c_str()));
        const std::string lengthText = Format("CANNOT READ \"%s\" LENGTH TABLE", name.c_str());
        const size_t entries = languageCount * messageCount;
        if (t.lengthTableOffset < 0 || static_cast<uint64_t>(t.lengthTableOffset) + entries * 2 > body)
            Fail(sink, lengthText);
        std::vector<unsigned char> raw16(entries * 2);
        if (entries && !ReadFully(f->fd_, raw16.data(), raw16.size(), static_cast<uint64_t>(t.lengthTableOffset)))
            Fail(sink, lengthText);
        f->lengths_.resize(entries);
        for (size_t m = 0; m < messageCount; ++m) {
            uint64_t sum = 0;
            for (size_t l = 0; l < languageCount; ++l) {
                size_t e = m * languageCount + l;
                int16_t length = static_cast<int16_t>(Le16(raw16.data() + 2 * e));
                if (length < 0) Fail(sink, lengthText);
                f->lengths_[e] = static_cast<uint16_t>(length);
                sum += static_cast<uint64_t>(length);
            }
            // The versions must lie inside the message's own stretch of data.
            if (sum > f->pointers_[m + 1] - f->pointers_[m]) Fail(sink, lengthText);
        }
    }
    return f;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File::Location File::locate(int number, int caller) const {
    const size_t m = static_cast<size_t>(number);
    Location at;
    at.offset = pointers_[m];
    const size_t languageCount = static_cast<size_t>(trailer_.languageCount);
    if (languageCount == 1) {
        at.size = pointers_[m + 1] - pointers_[m];
        return at;
    }
    const uint16_t* lengths = lengths_.data() + m * languageCount;
    int f = 0;
    uint32_t size = lengths[0];
    if (languages_) {
        int start = caller >= 0 && caller < static_cast<int>(map_.size()) ? caller : 0;
        for (int language : languages_->chain(start)) {
            f = map_[static_cast<size_t>(language)];
            size = lengths[f];
            if (language == 0 || (f != 0 && size != 0)) break;
        }
        for (int i = 0; i < f; ++i) at.offset += lengths[i];
    }
    at.size = size;
    at.fileLanguage = f;
    return at;
}

bool File::readAt(uint32_t offset, char* buffer, size_t size) const {
    return size == 0 || ReadFully(fd_, buffer, size, offset);
}

int File::read(int number, int caller, std::string& out, const ErrorSink& sink) const {
    if (number < 0 || number >= messageCount())
        Fail(sink, Format("MESSAGE NUMBER %d OUT OF RANGE IN %s", number, name_.c_str()));
    Location at = locate(number, caller);
    out.resize(at.size);
    if (!readAt(at.offset, out.data(), out.size()))
        Fail(sink, Format("CANNOT READ MESSAGE NUMBER %d (LANGUAGE %d) IN %s", number, at.fileLanguage, name_.c_str()));
    size_t end = out.find('\0');
    if (end != std::string::npos) out.resize(end);
    return at.fileLanguage;
}

std::string File::text(int number, int caller, const ErrorSink& sink) const {
    std::string out;
    read(number, caller, out, sink);
    return out;
}

// ---- the installer's reader ------------------------------------------------------

Reader::Reader(ErrorSink sink, const LanguageTable* languages) : sink_(std::move(sink)), languages_(languages) {
    resolver_ = [](const std::string& dosName) {
        std::string path = dosName;
        std::replace(path.begin(), path.end(), '\\', '/');
        return std::filesystem::path(path);
    };
}

Reader::~Reader() = default;

void Reader::setBufferSize(size_t size) {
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
    if (!directory_.empty() && !hasDrive && name.find('\\') == std::string::npos) full = directory_ + name;

    saved_ = current_;
    current_ = nullptr;
    auto file = File::Open(resolver_(full), full, languages_, sink_);
    current_ = file.get();
    files_.push_back(std::move(file));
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
    if (current_ == file) current_ = nullptr;
    if (saved_ == file) saved_ = nullptr;
    auto it = std::find_if(files_.begin(), files_.end(), [&](auto& f) { return f.get() == file; });
    if (it != files_.end()) files_.erase(it);
}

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
