#pragma once
// A scratch folder of the fuzz target's own, made once per process in the
// system's temporary folder and left there for a look after a finding.
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& Scratch()
{
    static const std::string scratch = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalmoor-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::filesystem::create_directory(pattern + "/game");
        return pattern;
    }();
    return scratch;
}
