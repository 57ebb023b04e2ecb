/*
 * Wraps the host's record calls for one file: each keyed, positional or writing operation selects
 * the file, passes its arguments on and hands back the host's result. The handle and its record
 * buffer are set together by Open or Attach. The current position is held by the host, not by this
 * object; queries move it, and GetCurrent, the step operations and Delete work from it.
 */
#include <framework/btrieve_file.hpp>
#include <debuglog/debuglog.hpp>

BtrieveFile::BtrieveFile(const char* fileName, unsigned maximumLength) { Open(fileName, maximumLength); }

BtrieveFile::BtrieveFile(HostRecordFile* handle) { Attach(handle); }

void BtrieveFile::Open(const char* fileName, unsigned maximumLength) {
    // A null handle makes buffer_ null too. Open returns nothing, so a caller learns of the
    // failure from Handle().
    handle_ = HostRecordOpen(fileName, maximumLength, 0, 0);
    buffer_ = handle_ ? handle_->recordBuffer : nullptr;
    owned_ = 1;
    DebugLog("Opening btrieve file, this: %Fp, pFile: %Fp", static_cast<void*>(this), static_cast<void*>(handle_));
}

void BtrieveFile::Attach(HostRecordFile* handle) {
    handle_ = handle;
    buffer_ = handle ? handle->recordBuffer : nullptr;
    owned_ = 0;
}

void BtrieveFile::Close() {
    DebugLog("Closing a btrieve file!");
    // An owned handle is cleared once closed, so a second Close only logs. An attached object
    // keeps its handle and buffer.
    if (handle_ && owned_) {
        HostRecordClose(handle_);
        handle_ = nullptr;
        buffer_ = nullptr;
    }
}

void BtrieveFile::Select() { HostRecordSelect(handle_); }

int BtrieveFile::GetEqual(void* buffer, const void* key, int keyNumber) {
    Select();
    return HostRecordGet(Use(buffer), key, keyNumber, HOST_GET_EQUAL, 0);
}

int BtrieveFile::GetGreaterOrEqual(void* buffer, const void* key, int keyNumber) {
    Select();
    return HostRecordGet(Use(buffer), key, keyNumber, HOST_GET_GREATER_OR_EQUAL, 0);
}

int BtrieveFile::QueryEqual(const void* key, int keyNumber) {
    Select();
    return HostRecordQuery(key, keyNumber, HOST_QUERY_EQUAL);
}

int BtrieveFile::QueryGreaterOrEqual(const void* key, int keyNumber) {
    Select();
    return HostRecordQuery(key, keyNumber, HOST_QUERY_GREATER_OR_EQUAL);
}

int BtrieveFile::QueryFirst(int keyNumber) {
    Select();
    // The first and last entries need no key value; keyNumber alone chooses the order.
    return HostRecordQuery(nullptr, keyNumber, HOST_QUERY_FIRST);
}

int BtrieveFile::QueryLast(int keyNumber) {
    Select();
    return HostRecordQuery(nullptr, keyNumber, HOST_QUERY_LAST);
}

// Needs a position left by an earlier query or read. Select brings back the file but not a place
// that another channel has since moved.
int BtrieveFile::QueryNext() {
    Select();
    return HostRecordQueryStep(HOST_QUERY_NEXT);
}

int BtrieveFile::QueryPrevious() {
    Select();
    return HostRecordQueryStep(HOST_QUERY_PREVIOUS);
}

// The position is read after Select, so it belongs to this file. This turns a key-only query into
// a record: QueryFirst(0), then GetCurrent(nullptr, 0) fills Buffer().
int BtrieveFile::GetCurrent(void* buffer, int keyNumber) {
    Select();
    return HostRecordGetAtPosition(Use(buffer), HostRecordPosition(), keyNumber, 0);
}

uint32_t BtrieveFile::Position() {
    Select();
    return HostRecordPosition();
}

int BtrieveFile::GetAtPosition(void* buffer, uint32_t position, int keyNumber) {
    Select();
    return HostRecordGetAtPosition(Use(buffer), position, keyNumber, 0);
}

int BtrieveFile::SeekPosition(void* buffer, uint32_t position, int keyNumber) {
    Select();
    return HostRecordSeekPosition(Use(buffer), position, keyNumber, 0);
}

uint32_t BtrieveFile::Count() {
    Select();
    return HostRecordCount();
}

int BtrieveFile::Insert(const void* buffer) {
    Select();
    return HostRecordInsert(Use(buffer));
}

int BtrieveFile::InsertVar(const void* buffer, unsigned length) {
    Select();
    return HostRecordInsertVar(Use(buffer), length);
}

int BtrieveFile::Update(const void* buffer) {
    Select();
    return HostRecordUpdate(Use(buffer));
}

int BtrieveFile::UpdateVar(const void* buffer, unsigned length) {
    Select();
    return HostRecordUpdateVar(Use(buffer), length);
}

// Takes no key, so the caller must first position the file on the record to be removed.
int BtrieveFile::Delete() {
    Select();
    return HostRecordDelete();
}
