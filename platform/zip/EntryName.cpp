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
    throw EZipError("entry \"" + ShownName(name) + "\" " + reason);
}

// Windows opens the device instead of a file for these names, whatever
// extension follows and whatever spaces end the name before it.
bool IsDeviceName(const std::string& part)
{
    std::string stem = FoldedCase(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// Names Windows cannot give a file are refused on every system: the archive
// is made for Windows players, and one such entry would fail the update
// there half way, or land under another name.
void CheckWindowsPart(const std::string& name, const std::string& part)
{
    if (IsDeviceName(part))
        Refuse(name, "uses the name \"" + ShownName(part) + "\", which Windows keeps for a device");
    if (part.back() == '.' || part.back() == ' ')
        Refuse(name, "has a name ending in a dot or a space, which Windows drops");
}

} // namespace

std::string FolderOf(const std::string& path)
{
    const size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

char FoldedCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string FoldedCase(std::string text)
{
    for (char& c : text)
        c = FoldedCase(c);
    return text;
}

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
    if (const auto bad = path.find_first_of(":*?\"<>|"); bad != std::string::npos)
        Refuse(name, std::string("has the character \"") + path[bad] + "\" that Windows does not allow in names");

    TEntryPath result;
    result.Folder = path.back() == '/';
    std::string part;
    for (size_t start = 0; start <= path.size(); start += part.size() + 1) {
        part = path.substr(start, path.find('/', start) - start);
        if (part == "..")
            Refuse(name, "points outside the game folder");
        if (part.empty() || part == ".")
            continue;
        CheckWindowsPart(name, part);
        result.Parts.push_back(part);
    }
    // A file needs a name of its own: "a/." would write over the folder "a".
    if (!result.Folder && (part == "." || result.Parts.empty()))
        Refuse(name, "has no file name");
    return result;
}

std::string JoinedPath(const std::vector<std::string>& parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + parts[i];
    return path;
}

} // namespace platform
