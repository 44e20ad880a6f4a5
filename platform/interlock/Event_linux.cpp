#include "platform/interlock/Event.h"
#include "platform/framework/FileHandle.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The event is one 32-bit word in a shared memory object: 0 not signalled,
// 1 signalled. Waiters sleep on the word with a process-shared futex. Nothing
// is ever held across a sleep, so a process killed at any point cannot leave
// the event stuck for the others (a process-shared condition variable can).

namespace platform {
namespace {

using TWord = uint32_t;
static_assert(std::atomic_ref<TWord>::is_always_lock_free);

class TMapping {
public:
    TMapping(void* address, size_t size) : address_(address), size_(size) {}
    ~TMapping()
    {
        if (address_ != MAP_FAILED)
            ::munmap(address_, size_);
    }
    TMapping(const TMapping&) = delete;
    TMapping& operator=(const TMapping&) = delete;
    bool Valid() const { return address_ != MAP_FAILED; }
    TWord* Word() const { return static_cast<TWord*>(address_); }

private:
    void* address_;
    size_t size_;
};

// Shared memory names allow any byte but '/', and callers pass free text.
// Escaping everything outside a safe set keeps distinct names distinct.
std::string ObjectName(const std::string& name)
{
    std::string result = "/kalmoor-event-" + std::to_string(::geteuid()) + "-";
    for (const unsigned char c : name) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-';
        if (safe) {
            result += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            result += escaped;
        }
    }
    return result;
}

long Futex(TWord* word, int op, TWord value, const timespec* deadline)
{
    return ::syscall(SYS_futex, word, op, value, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

timespec DeadlineAfter(unsigned timeoutMs)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds = now.tv_nsec + static_cast<long long>(timeoutMs % 1000) * 1000000;
    return {now.tv_sec + static_cast<time_t>(timeoutMs / 1000) + static_cast<time_t>(nanoseconds / 1000000000),
            static_cast<long>(nanoseconds % 1000000000)};
}

bool Passed(const timespec& deadline)
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

std::string SystemError(const std::string& what, const std::string& objectName)
{
    return what + " \"" + objectName + "\". " + std::strerror(errno);
}

// Creates the object or opens the one already there; on failure says why in
// error and returns nothing.
std::unique_ptr<TMapping> OpenWord(const std::string& objectName, std::string& error)
{
    const TFileHandle owner(::shm_open(objectName.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    const int fd = static_cast<int>(owner.Native());
    if (!owner) {
        error = SystemError("Cannot open the event", objectName);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = SystemError("Cannot examine the event", objectName);
        return nullptr;
    }
    // Another user could have planted the name to watch or steer us.
    if (st.st_uid != ::geteuid()) {
        error = "The event \"" + objectName + "\" belongs to another user.";
        return nullptr;
    }
    // The mode given to shm_open passes through the umask; state it outright.
    if (::fchmod(fd, 0600) != 0) {
        error = SystemError("Cannot protect the event", objectName);
        return nullptr;
    }
    // Openers racing the creation all grow it; growing zero-fills, and growing
    // again to the same size leaves a word already set untouched.
    if (st.st_size < static_cast<off_t>(sizeof(TWord)) && ::ftruncate(fd, sizeof(TWord)) != 0) {
        error = SystemError("Cannot size the event", objectName);
        return nullptr;
    }
    auto mapping = std::make_unique<TMapping>(
        ::mmap(nullptr, sizeof(TWord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), sizeof(TWord));
    if (!mapping->Valid()) {
        error = SystemError("Cannot map the event", objectName);
        return nullptr;
    }
    return mapping;
}

} // namespace

struct TEvent::Impl {
    std::unique_ptr<TMapping> mapping;
    std::string error;
};

TEvent::TEvent(const std::string& name) : impl_(std::make_unique<Impl>())
{
    impl_->mapping = OpenWord(ObjectName(name), impl_->error);
}

TEvent::~TEvent() = default;

TWaitResult TEvent::WaitFor(unsigned timeoutMs)
{
    if (!impl_->mapping)
        return TWaitResult::wrError;
    TWord* word = impl_->mapping->Word();
    const std::atomic_ref<TWord> state(*word);
    const timespec deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        TWord seen = 1;
        if (state.compare_exchange_strong(seen, 0))
            return TWaitResult::wrSignaled;
        if (Passed(deadline))
            return TWaitResult::wrTimeout;
        // Sleeps only while the word still holds what we saw; a set in between
        // makes the call return at once. Every outcome goes round the loop.
        Futex(word, FUTEX_WAIT_BITSET, seen, &deadline);
    }
}

void TEvent::SetEvent()
{
    if (!impl_->mapping)
        return;
    TWord* word = impl_->mapping->Word();
    std::atomic_ref<TWord>(*word).exchange(1);
    // Wake even when it was set already: a setter killed between its store and
    // its wake would otherwise leave sleepers behind. Extra waiters lose the
    // compare-exchange and sleep again.
    Futex(word, FUTEX_WAKE, INT_MAX, nullptr);
}

const std::string& TEvent::LastError() const
{
    return impl_->error;
}

} // namespace platform
