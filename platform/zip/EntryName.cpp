#include "platform/zip/EntryName.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/ZipError.h"

#include <algorithm>

namespace platform {
namespace {

bool HasDriveLetter(const std::string& name)
{
    if (name.size() < 2 || name[1] != ':')
        return false;
    const char letter = static_cast<char>(name[0] | 0x20);
    return letter >= 'a' && letter <= 'z';
}

[[noreturn]] void Refuse(const std::string& name, const std::string& reason)
{
    throw EZipError("entry \"" + ShownPath(name) + "\" " + reason);
}

} // namespace

TEntryPath ParseEntryName(const std::string& name)
{
    if (name.empty())
        Refuse(name, "has no name");
    // Windows refuses these in file names, so no archive made for the game holds them.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        Refuse(name, "has a control character in its name");
    // Archives made on Windows may use "\" between folder names.
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path[0] == '/' || HasDriveLetter(path))
        Refuse(name, "points outside the game folder");

    TEntryPath result;
    result.Folder = path.back() == '/';
    std::string part;
    for (size_t start = 0; start <= path.size(); start += part.size() + 1) {
        part = path.substr(start, path.find('/', start) - start);
        if (part == "..")
            Refuse(name, "points outside the game folder");
        if (!part.empty() && part != ".")
            result.Parts.push_back(part);
    }
    // A file needs a name of its own: "a/." would write over the folder "a".
    if (!result.Folder && (part == "." || result.Parts.empty()))
        Refuse(name, "has no file name");
    return result;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + parts[i];
    return path;
}

} // namespace platform
