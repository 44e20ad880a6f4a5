#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Raw deflate at zlib's level 6, as `zip -6` makes it, of one piece of an
// entry on a fresh stream. A piece that does not end its entry ends with a
// full flush: it ends on a byte boundary and the next piece inflates without
// it, from its own offset. Pieces so made, in order, are one deflate stream.
std::string DeflatePiece(const char* data, size_t count, bool last);

// What one plain deflate stream at level 6 makes of bytes fed piece by
// piece, as `zip -6` would store them: the measure of the chunks' cost.
class TDeflatedSize {
public:
    TDeflatedSize();
    ~TDeflatedSize();
    TDeflatedSize(const TDeflatedSize&) = delete;
    TDeflatedSize& operator=(const TDeflatedSize&) = delete;

    void Update(const char* data, size_t count);
    // The stream's length, or the bytes' own when deflate would not make it smaller.
    uint64_t Finish();

private:
    void Run(int flush);
    struct State;
    std::unique_ptr<State> state_;
    uint64_t size_ = 0;
    uint64_t output_ = 0;
};

} // namespace platform
