// A keyed record file reached through the host's record layer.  Every
// operation first makes this file the host's selected file, because the
// selection and each file's position are shared by every channel: another
// thread may have moved them while this one waited.
//
// Results are the host's, unchanged: nonzero for success or found, 0 for not
// found.  Operations given a null buffer use the file's own record buffer
// (Buffer()), which the host owns and which lives while the file is open.
// There is no destructor: the owner calls Close.
#pragma once

#include <host/host.h>

#include <cstdint>

class BtrieveFile {
public:
    BtrieveFile() = default;
    BtrieveFile(const char* fileName, unsigned maximumLength);
    explicit BtrieveFile(HostRecordFile* handle);

    // Opens the file; this object then owns the handle and Close closes it.
    void Open(const char* fileName, unsigned maximumLength);
    // Wraps a handle opened elsewhere; Close leaves it open.
    void Attach(HostRecordFile* handle);
    void Close();

    void Select();
    int GetEqual(void* buffer, const void* key, int keyNumber);
    int GetGreater(void* buffer, const void* key, int keyNumber);
    int GetGreaterOrEqual(void* buffer, const void* key, int keyNumber);
    // Key-only operations: they position and fill no record (see GetCurrent).
    int QueryEqual(const void* key, int keyNumber);
    int QueryGreaterOrEqual(const void* key, int keyNumber);
    int QueryFirst(int keyNumber);
    int QueryLast(int keyNumber);
    int QueryNext();
    int QueryPrevious();
    int GetCurrent(void* buffer, int keyNumber);
    uint32_t Position();
    int GetAtPosition(void* buffer, uint32_t position, int keyNumber);
    int SeekPosition(void* buffer, uint32_t position, int keyNumber);
    uint32_t Count();
    int Insert(const void* buffer);
    int InsertVar(const void* buffer, unsigned length);
    int Update(const void* buffer);
    int UpdateVar(const void* buffer, unsigned length);
    int Delete();

    void* Buffer() const { return buffer_; }
    HostRecordFile* Handle() const { return handle_; }
    bool Owned() const { return owned_ != 0; }

private:
    void* Use(void* buffer) const { return buffer ? buffer : buffer_; }
    const void* Use(const void* buffer) const { return buffer ? buffer : buffer_; }

    void* buffer_ = nullptr;
    int16_t owned_ = 0;
    HostRecordFile* handle_ = nullptr;
};
