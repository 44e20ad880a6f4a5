#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A byte stream with a size that can be set ahead of writing, as the HTTP
// client does when an answer declares its length.
class TStream {
public:
    virtual ~TStream() = default;
    virtual int64_t Size() const = 0;
    // Changes the size; the position moves back to the new end if it was past it.
    virtual void SetSize(int64_t size) = 0;
    virtual int64_t Position() const = 0;
    virtual void Seek(int64_t position) = 0;
    // Writes at the position and moves it on; grows the stream as needed.
    virtual void Write(const char* data, size_t count) = 0;
    // Reads up to count bytes from the position; returns how many were read.
    virtual size_t Read(char* data, size_t count) = 0;
};

class TMemoryStream : public TStream {
public:
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
    void SetSize(int64_t size) override;
    int64_t Position() const override { return position_; }
    void Seek(int64_t position) override { position_ = position; }
    void Write(const char* data, size_t count) override;
    size_t Read(char* data, size_t count) override;
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
    int64_t position_ = 0;
};

// Passes everything on to another stream: the base of streams that watch or
// check what goes through them, overriding what they look at.
class TStreamFilter : public TStream {
public:
    explicit TStreamFilter(TStream& target) : target_(target) {}

    int64_t Size() const override { return target_.Size(); }
    void SetSize(int64_t size) override { target_.SetSize(size); }
    int64_t Position() const override { return target_.Position(); }
    void Seek(int64_t position) override { target_.Seek(position); }
    void Write(const char* data, size_t count) override { target_.Write(data, count); }
    size_t Read(char* data, size_t count) override { return target_.Read(data, count); }

protected:
    TStream& target_;
};

// Takes bytes and keeps none: for an answer whose body nobody uses, however
// long. Its size is what it was set to or written up to, so progress can
// still be measured against it; reads find nothing.
class TNullStream : public TStream {
public:
    int64_t Size() const override { return size_; }
    void SetSize(int64_t size) override;
    int64_t Position() const override { return position_; }
    void Seek(int64_t position) override { position_ = position; }
    void Write(const char* data, size_t count) override;
    size_t Read(char*, size_t) override { return 0; }

private:
    int64_t size_ = 0;
    int64_t position_ = 0;
};

} // namespace platform
