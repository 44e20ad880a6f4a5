#pragma once
#include <string>

// A file another program keeps open, as a virus scanner or an editor does,
// sharing what `share` allows (FILE_SHARE_* bits), until Release() or the
// owner goes. No <windows.h> here: its macros clash with the window's names.
// FILE_SHARE_READ: others may read the file, but neither move nor remove it.
inline constexpr unsigned long kShareReading = 0x1;

class THeldFile {
public:
    THeldFile(const std::string& path, unsigned long share);
    ~THeldFile() { Release(); }
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

    bool Held() const;
    // The first bytes of the file as the holder sees them.
    std::string Read() const;
    void Release();

private:
    void* handle_;
};
