#include "platform/zip/EntryData.h"
#include "platform/zip/Inflate64.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace platform {

struct TEntryData::State {
    inflate_state inflate;
};

namespace {
constexpr size_t BufferSize = 256 * 1024;
}

uint32_t Crc32(uint32_t crc, const char* data, size_t count)
{
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), count);
}

TEntryData::TEntryData(unsigned method) : buffer_(BufferSize)
{
    if (method == 8) {
        state_ = std::make_unique<State>();
        isal_inflate_init(&state_->inflate);
        // The CRC of the output, as zip and gzip both define it.
        state_->inflate.crc_flag = ISAL_GZIP_NO_HDR;
    } else if (method == 9) {
        wide_ = std::make_unique<TInflate64>();
    }
}

TEntryData::~TEntryData() = default;

void TEntryData::CountStored(const char* data, size_t count)
{
    crc_ = Crc32(crc_, data, count);
    size_ += count;
}

bool TEntryData::Step(const char*& data, size_t& count, size_t& produced)
{
    if (wide_)
        return StepWide(data, count, produced);
    inflate_state& state = state_->inflate;
    if (state.block_state == ISAL_BLOCK_FINISH)
        return count == 0;
    const size_t taken = count < UINT32_MAX ? count : UINT32_MAX;
    state.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    state.avail_in = static_cast<uint32_t>(taken);
    state.next_out = reinterpret_cast<uint8_t*>(buffer_.data());
    state.avail_out = static_cast<uint32_t>(buffer_.size());
    if (isal_inflate(&state) != ISAL_DECOMP_OK)
        return false;
    const size_t used = taken - state.avail_in;
    data += used;
    count -= used;
    produced = buffer_.size() - state.avail_out;
    size_ += produced;
    crc_ = state.crc;
    // Input that yields nothing is either past the last block or going nowhere.
    return !(count > 0 && used == 0 && produced == 0);
}

bool TEntryData::StepWide(const char*& data, size_t& count, size_t& produced)
{
    if (wideEnded_)
        return count == 0;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data);
    size_t left = count;
    const TInflate64::TStatus status =
        wide_->Inflate(in, left, reinterpret_cast<uint8_t*>(buffer_.data()), buffer_.size(), produced);
    if (status == TInflate64::TStatus::Damaged)
        return false;
    wideEnded_ = status == TInflate64::TStatus::End;
    const size_t used = count - left;
    data += used;
    count = left;
    size_ += produced;
    crc_ = Crc32(crc_, buffer_.data(), produced);
    return !(count > 0 && used == 0 && produced == 0);
}

bool TEntryData::Done() const
{
    if (wide_)
        return wideEnded_;
    return !state_ || state_->inflate.block_state == ISAL_BLOCK_FINISH;
}

} // namespace platform
