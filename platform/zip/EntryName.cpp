#include "platform/zip/EntryName.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/NameEncoding.h"
#include "platform/zip/UpperCaseTable.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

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

// NTFS's table covers the Basic Multilingual Plane only.
char32_t UpperCase(char32_t code)
{
    if (code < 0x80)
        return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
    const auto after = std::upper_bound(std::begin(upper_case::Runs), std::end(upper_case::Runs), code,
                                        [](char32_t value, const upper_case::TRun& run) { return value < run.First; });
    if (after == std::begin(upper_case::Runs))
        return code;
    const upper_case::TRun& run = *(after - 1);
    if (code > run.Last || (code - run.First) % run.Stride != 0)
        return code;
    return static_cast<char32_t>(static_cast<int32_t>(code) + run.Delta);
}

// Windows opens the device instead of a file for these names, whatever
// extension follows and whatever spaces end the name before it; it takes
// the superscript digits for port numbers too.
bool IsDeviceName(const std::string& part)
{
    std::string stem = FoldedCase(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    if (!stem.starts_with("com") && !stem.starts_with("lpt"))
        return false;
    const std::string number = stem.substr(3);
    // Superscript one, two and three in UTF-8.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xc2\xb9" ||
           number == "\xc2\xb2" || number == "\xc2\xb3";
}

bool IsAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether Windows could take the name for another file's short 8.3 name: at
// most eight characters, a dot and three more, with a "~" followed by digits
// to the end of the first eight (NTFS's KALMOO~1, QT6WID~1.DLL), or, in all
// eight, by three letters or digits (wine's QT6W~AOJ.DLL).
bool IsShortNameForm(const std::string& part)
{
    const size_t dot = part.find('.');
    const std::string base = part.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : part.substr(dot + 1);
    const auto characters = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    };
    if (characters(base) > 8 || characters(extension) > 3 || extension.find('.') != std::string::npos)
        return false;
    const size_t tilde = base.rfind('~');
    if (tilde == std::string::npos || tilde + 1 == base.size())
        return false;
    const std::string tail = base.substr(tilde + 1);
    const bool digits = std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Wine's are always eight long, "~" filling what the long name lacks of four.
    return digits ||
           (characters(base) == 8 && tail.size() == 3 && std::all_of(tail.begin(), tail.end(), IsAsciiAlphanumeric));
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
    // Refused whatever the disk holds: the answer is then the same on every
    // system, and no file made after the check can change it.
    if (IsShortNameForm(part))
        Refuse(name, "uses the name \"" + ShownName(part) +
                         "\", which Windows may take for the short name of another file");
}

} // namespace

std::string FolderOf(const std::string& path)
{
    const size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

char32_t FoldedCharacter(std::string_view text, size_t& at)
{
    const size_t start = at;
    const std::optional<char32_t> code = NextCharacter(text, at);
    if (!code)
        return NotUtf8 + static_cast<unsigned char>(text[start]);
    // No character's upper case is an ASCII small letter, so lowering those
    // afterwards keeps every two names apart that NTFS keeps apart.
    const char32_t upper = UpperCase(*code);
    return upper >= 'A' && upper <= 'Z' ? upper - 'A' + 'a' : upper;
}

std::string FoldedCase(const std::string& text)
{
    std::string folded;
    folded.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const char32_t code = FoldedCharacter(text, at);
        if (code >= NotUtf8)
            folded += static_cast<char>(code - NotUtf8);
        else
            AppendUtf8(folded, code);
    }
    return folded;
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
