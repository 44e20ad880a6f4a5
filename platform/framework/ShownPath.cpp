#include "platform/framework/ShownPath.h"

#include <algorithm>
#include <vector>

namespace platform {

std::string ShownName(const std::string& path, size_t maxChars)
{
    // One string per character; bytes that cannot start one stand alone.
    std::vector<std::string> chars;
    for (size_t at = 0; at < path.size();) {
        const unsigned char byte = static_cast<unsigned char>(path[at]);
        size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        size_t taken = 1;
        while (taken < length && at + taken < path.size() && (path[at + taken] & 0xC0) == 0x80)
            ++taken;
        if (byte < 0x20 || byte == 0x7F)
            chars.emplace_back("?");
        else
            chars.push_back(path.substr(at, taken));
        at += taken;
    }
    const std::string gap = "...";
    const size_t keep = maxChars > gap.size() ? maxChars - gap.size() : 0;
    std::string shown;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars.size() > maxChars && i == keep / 2) {
            shown += gap;
            i = chars.size() - (keep - keep / 2) - 1;
            continue;
        }
        shown += chars[i];
    }
    return shown;
}

std::string ShownPath(const std::string& path, size_t maxChars)
{
    std::string shown = ShownName(path, maxChars);
    std::replace(shown.begin(), shown.end(), '/', PathSeparator);
    return shown;
}

std::string PathMessage(const std::string& what, const std::string& path, const std::string& reason)
{
    return what + " \"" + ShownPath(path) + "\": " + reason;
}

} // namespace platform
