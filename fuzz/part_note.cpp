// Reads any bytes as the note of a download cut short, as a start and a
// resumed download read it from the game folder. A note that reads is one
// the updater writes back the same; restoring from any note leaves either
// exactly the bytes it notes as the archive, or neither archive nor part.
#include "fuzz/Scratch.h"
#include "platform/install/DownloadPart.h"
#include "platform/install/InstallError.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Bytes a note may fit: its crc= and length= can name a start of them.
const std::string kPart = "PK\3\4 the first bytes of an archive, cut short";

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool Same(const platform::TDownloadPart& a, const platform::TDownloadPart& b)
{
    return a.Url == b.Url && a.ETag == b.ETag && a.LastModified == b.LastModified && a.Version == b.Version &&
           a.Total == b.Total && a.Length == b.Length && a.Crc == b.Crc && a.Saved == b.Saved;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string game = Scratch() + "/game";
    const std::string archive = game + "/Kalmoor-Update.zip";
    fs::remove_all(game);
    const platform::TPartFolder folder(game);
    fs::create_directories(folder.Path());
    Write(folder.KeptPath(), kPart);
    Write(folder.Path() + "/note", std::string(reinterpret_cast<const char*>(data), size));

    if (const auto noted = folder.Noted()) {
        if (noted->Length <= 0 || noted->Length >= noted->Total || size > platform::TPartFolder::NoteLimit)
            std::abort();
        bool written = true;
        try {
            folder.Note(*noted);
        } catch (const platform::EInstallError&) {
            // A value Note() refuses, such as one with a carriage return.
            written = false;
        }
        const auto again = folder.Noted();
        if (written && (!again || !Same(*again, *noted)))
            std::abort();
    }

    const auto restored = folder.Restore(archive);
    if (restored) {
        if (Read(archive) != kPart.substr(0, static_cast<size_t>(restored->Length)) || fs::exists(folder.KeptPath()))
            std::abort();
    } else if (fs::exists(archive) || fs::exists(folder.Path())) {
        std::abort();
    }
    return 0;
}
