#pragma once
#include "platform/framework/Errors.h"
#include "platform/framework/Stream.h"

#include <string>

namespace platform {

// fmCreate creates a file or empties an existing one; fmOpenReadWrite opens
// an existing one, keeping its bytes, as when a download goes on. fmCreateNew
// removes what stands at the name, a link itself and never its target, and
// creates a new file there, so that no other name of the file it replaces
// changes; a folder and a file another stream holds stay, and fail as with fmCreate.
enum class TFileMode { fmCreate, fmOpenRead, fmOpenReadWrite, fmCreateNew };

// Why a file held by another stream cannot be opened, in Windows' own words.
inline constexpr char kFileInUse[] = "The process cannot access the file because it is being used by another process";

// A regular file opened with no sharing: a second opener that also asks for no
// sharing (every TFileStream does) is refused while this one is open. On
// Windows a file opened for writing still lets in readers that share writing
// with it.
class TFileStream : public TStream {
public:
    // Raises EFileError naming the file when it cannot be created or opened,
    // also when it is no regular file (a pipe, a folder, a device): those are
    // refused at once instead of waiting for a writer or an endless read.
    // Another stream holding the file reads as kFileInUse on every system.
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Size() const override;
    // Growing the file so far that KeepRoom refuses it raises EDiskFull
    // before anything changes: a sparse file takes its blocks only as they
    // are written, so such a size would be accepted and fail much later.
    // Size, SetSize, Write and Read raise EPlatformError naming the file for
    // other failures.
    void SetSize(int64_t size) override;
    int64_t Position() const override { return position_; }
    void Seek(int64_t position) override { position_ = position; }
    // A file system that runs full raises EDiskFull; what was written before
    // stays, and the position has moved past it.
    void Write(const char* data, size_t count) override;
    size_t Read(char* data, size_t count) override;

private:
    std::string fileName_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    int64_t position_ = 0;
};

// True for a regular file, or a link to one; on Windows for anything there
// that is no folder.
bool FileExists(const std::string& fileName);
bool DeleteFile(const std::string& fileName);
// The path up to and including its last folder separator.
std::string ExtractFilePath(const std::string& fileName);

} // namespace platform
