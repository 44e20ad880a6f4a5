#pragma once
#include <cstddef>
#include <map>
#include <string>

// Archives made by other zip writers, compiled in from tests/support/archives
// (scripts/zip-fixtures.sh makes them): the Windows tests run under wine,
// which knows the source tree by another name. The bytes of the one named
// (its file name without ".zip"); empty for a name there is none of.
std::string FixtureArchive(const std::string& name);

// The files in the Deflate64 archives, by entry name ("docs/" a folder), as
// the script makes them.
std::map<std::string, std::string> Deflate64Files();

// The table the build writes (EmbedArchives.cmake) for FixtureArchive().
struct TEmbeddedArchive {
    const char* Name;
    const unsigned char* Bytes;
    size_t Size;
};
extern const TEmbeddedArchive EmbeddedArchives[];
extern const size_t EmbeddedArchiveCount;
