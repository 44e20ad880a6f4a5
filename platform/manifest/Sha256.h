#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

using TSha256 = std::array<unsigned char, 32>;

// SHA-256 of bytes fed piece by piece.
class TSha256Hash {
public:
    TSha256Hash();
    ~TSha256Hash();
    TSha256Hash(const TSha256Hash&) = delete;
    TSha256Hash& operator=(const TSha256Hash&) = delete;

    void Update(const void* data, size_t count);
    // The digest of everything fed; the hash starts again empty.
    TSha256 Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

TSha256 Sha256Of(const void* data, size_t count);
// Lower-case hexadecimal, as file names and reports show a digest.
std::string HexOf(const TSha256& digest);

} // namespace platform
