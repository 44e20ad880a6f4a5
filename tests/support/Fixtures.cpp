/*
 * Looks up compiled-in archives by name, and rebuilds in memory the contents that the Deflate64
 * entries should unpack to.
 */
#include "tests/support/Fixtures.h"

#include <cstddef>
#include <cstdint>

std::string FixtureArchive(const std::string& name)
{
    for (size_t index = 0; index < EmbeddedArchiveCount; ++index)
        if (name == EmbeddedArchives[index].Name)
            return {reinterpret_cast<const char*>(EmbeddedArchives[index].Bytes), EmbeddedArchives[index].Size};
    return {};
}

std::map<std::string, std::string> Deflate64Files()
{
    // As scripts/zip-fixtures.sh makes them: letters that compress to about two bits each.
    std::string block;
    uint32_t x = 1;
    for (int index = 0; index < 50000; ++index) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        // Bits 16 and 17 pick the letter: the first x is 1103527590, and 16838 & 3 is 2, so 'g'.
        block += "acgt"[(x >> 16) & 3];
    }
    std::string small;
    for (int line = 0; line < 4; ++line)
        small += "A small file, compressed as well.\n";
    // The copies repeat 50000 and 36000 bytes back, beyond Deflate's 32 KiB window but within the
    // 64 KiB of Deflate64.
    return {{"big.bin", block + block + block + block.substr(0, 36000) + block.substr(0, 36000)},
            {"docs/", ""},
            {"docs/small.txt", small},
            {"empty.txt", ""}};
}
