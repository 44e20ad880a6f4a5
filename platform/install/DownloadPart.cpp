#include "platform/install/DownloadPart.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/ShownPath.h"
#include "platform/framework/FileHandle.h"
#include "platform/zip/EntryData.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr size_t ReadBlock = 1 << 20;
// A kill loses at most this share of the archive, and this many bytes.
constexpr int64_t CheckpointsPerArchive = 200;
constexpr int64_t LargestCheckpoint = 8 << 20;
constexpr int64_t SmallestCheckpoint = 64 << 10;

[[noreturn]] void Fail(const std::string& what, const std::string& path)
{
    throw EZipError(what + " \"" + ShownPath(path) + "\": " + std::strerror(errno));
}

bool Number(const std::string& text, int64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

int64_t CheckpointInterval(int64_t total)
{
    return std::clamp(total / CheckpointsPerArchive, SmallestCheckpoint, LargestCheckpoint);
}

// A value fit for one line of the note.
bool OneLine(const std::string& value)
{
    return value.find_first_of("\r\n") == std::string::npos;
}

} // namespace

TPartFolder::TPartFolder(const std::string& baseDir) : path_((baseDir.empty() ? "." : baseDir) + "/" + Name) {}

void TPartFolder::Note(const TDownloadPart& part) const
{
    if (!OneLine(part.Url) || !OneLine(part.ETag) || !OneLine(part.LastModified) || !OneLine(part.Version))
        throw EZipError("A download cannot be noted with a value of more than one line");
    if (::mkdir(path_.c_str(), 0755) != 0 && errno != EEXIST)
        Fail("Cannot create the folder", path_);
    std::ostringstream text;
    text << "url=" << part.Url << "\netag=" << part.ETag << "\nlast-modified=" << part.LastModified
         << "\nversion=" << part.Version << "\ntotal=" << part.Total << "\nlength=" << part.Length
         << "\ncrc=" << part.Crc << "\nsaved=" << part.Saved << "\n";
    const std::string fresh = NotePath() + ".new";
    const std::string bytes = text.str();
    {
        const TFileHandle file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file || ::write(file.Native(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            Fail("Cannot write", fresh);
    }
    if (::rename(fresh.c_str(), NotePath().c_str()) != 0)
        Fail("Cannot write", NotePath());
}

std::optional<TDownloadPart> TPartFolder::Noted() const
{
    std::ifstream file(NotePath());
    TDownloadPart part;
    int64_t crc = -1;
    unsigned fields = 0;
    for (std::string line; std::getline(file, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            return std::nullopt;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        bool known = true;
        if (key == "url")
            part.Url = value;
        else if (key == "etag")
            part.ETag = value;
        else if (key == "last-modified")
            part.LastModified = value;
        else if (key == "version")
            part.Version = value;
        else if (key == "total")
            known = Number(value, part.Total);
        else if (key == "length")
            known = Number(value, part.Length);
        else if (key == "crc")
            known = Number(value, crc) && crc >= 0 && crc <= UINT32_MAX;
        else if (key == "saved")
            known = Number(value, part.Saved);
        else
            known = false;
        if (!known)
            return std::nullopt;
        ++fields;
    }
    if (fields != 8 || part.Length <= 0 || part.Length >= part.Total)
        return std::nullopt;
    part.Crc = static_cast<uint32_t>(crc);
    return part;
}

void TPartFolder::Keep(const std::string& archive) const
{
    if (::rename(archive.c_str(), KeptPath().c_str()) != 0)
        Fail("Cannot keep", archive);
}

std::optional<TDownloadPart> TPartFolder::Restore(const std::string& archive) const
{
    std::optional<TDownloadPart> part = Noted();
    const TFileHandle file(::open(KeptPath().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    bool valid = part && file && ::fstat(file.Native(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= part->Length;
    // Bytes a power cut lost, or anybody changed, would spoil the whole archive.
    std::vector<char> block(valid ? ReadBlock : 0);
    uint32_t crc = 0;
    for (int64_t at = 0; valid && at < part->Length;) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(ReadBlock, part->Length - at));
        const ssize_t got = ::pread(file.Native(), block.data(), count, at);
        if (got <= 0) {
            valid = false;
            break;
        }
        crc = Crc32(crc, block.data(), static_cast<size_t>(got));
        at += got;
        ProcessMessagesPaced();
    }
    valid = valid && crc == part->Crc && ::ftruncate(file.Native(), part->Length) == 0 &&
            ::rename(KeptPath().c_str(), archive.c_str()) == 0;
    if (!valid) {
        Remove();
        return std::nullopt;
    }
    return part;
}

void TPartFolder::Remove() const noexcept
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TPartStream::TPartStream(TStream& target, const std::string& fileName, int64_t present, uint32_t crc)
    : target_(target), fileName_(fileName), length_(present), crc_(crc)
{
}

int64_t TPartStream::Size() const
{
    return std::max(declared_, target_.Size());
}

void TPartStream::SetSize(int64_t size)
{
    const int64_t held = target_.Size();
    if (size < held) {
        // Starting over, as after a redirect or a site that sends the whole archive again.
        target_.SetSize(size);
        if (size < length_) {
            inOrder_ = size == 0;
            length_ = 0;
            crc_ = 0;
        }
    } else {
        CheckGrowth(fileName_, size, size - held);
    }
    declared_ = size;
    nextCheckpoint_ = length_ + CheckpointInterval(size);
}

void TPartStream::Write(const char* data, size_t count)
{
    if (target_.Position() != length_)
        inOrder_ = false;
    target_.Write(data, count);
    if (!inOrder_)
        return;
    crc_ = Crc32(crc_, data, count);
    length_ += static_cast<int64_t>(count);
    if (length_ >= nextCheckpoint_ && declared_ > 0) {
        nextCheckpoint_ = length_ + CheckpointInterval(declared_);
        if (OnCheckpoint)
            OnCheckpoint(length_, crc_);
    }
}

} // namespace platform
