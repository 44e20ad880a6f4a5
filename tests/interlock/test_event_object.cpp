/*
 * Checks the shared memory object behind an event on Linux: its mode, its owner and how event
 * names map to it. The tests make the object through TEvent, through the eventctl program or by
 * hand with Plant, then look at the file itself with ModeOf and WordIn. The last table opens pairs
 * of similar names side by side and signals one of them, to show that they do not share an object.
 */
#include "platform/interlock/Event.h"
#include "tests/support/ChildProcess.h"
#include "tests/interlock/EventFixture.h"

#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::EventTest;
using testsupport::RunEventctl;
using platform::TEvent;
using platform::TWaitResult;

namespace {

// Sets the process umask for one scope.
class TUmask {
public:
    // umask returns the mask it replaces, which the destructor puts back. Child processes inherit
    // the mask, so it also holds for an eventctl started within the scope.
    explicit TUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~TUmask() { ::umask(previous_); }
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t previous_;
};

// Returns the permission bits, or 0 when the path cannot be examined.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Makes the object the way a careless or hostile program might have left it.
void Plant(const std::string& path, mode_t mode, uid_t owner)
{
    // O_EXCL makes an object that is already there fail the test instead of being reused.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    // The umask may have taken bits from the mode given to open, so fchmod sets them exactly.
    // ftruncate fills the word with zeros.
    const bool sized = ::ftruncate(fd, sizeof(uint32_t)) == 0 && ::fchmod(fd, mode) == 0;
    const bool owned = ::fchown(fd, owner, static_cast<gid_t>(-1)) == 0;
    ::close(fd);
    ASSERT_TRUE(sized);
    if (!owned)
        GTEST_SKIP() << "only root can hand the object to another user";
}

uint32_t WordIn(const std::string& path)
{
    // All ones stands for a failed open or read, so a comparison with 0 fails then too.
    uint32_t word = 0xFFFFFFFF;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::pread(fd, &word, sizeof word, 0) != sizeof word)
        word = 0xFFFFFFFF;
    if (fd >= 0)
        ::close(fd);
    return word;
}

} // namespace

enum class Creator { here, eventctl, planted };

struct ModeRow {
    const char* what;
    Creator creator;
};

void PrintTo(const ModeRow& row, std::ostream* out)
{
    *out << row.what;
}

class EventObjectMode : public EventTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(EventObjectMode, IsReadableAndWritableByTheUserAlone)
{
    // Without a mask, an object asked for with 0666 would show up as 0666 below.
    const TUmask noMask(0);
    switch (GetParam().creator) {
    case Creator::here: {
        const TEvent event(Name());
        ASSERT_EQ(event.LastError(), "");
        break;
    }
    case Creator::eventctl:
        ASSERT_EQ(RunEventctl({"signal", Name()}), 0);
        break;
    // The object already exists, belongs to this user and is open to everyone; opening the event
    // must narrow it to 0600.
    case Creator::planted: {
        ASSERT_NO_FATAL_FAILURE(Plant(ObjectPath(Name()), 0666, ::geteuid()));
        const TEvent event(Name());
        ASSERT_EQ(event.LastError(), "");
        break;
    }
    }
    EXPECT_EQ(ModeOf(ObjectPath(Name())), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Rows, EventObjectMode,
                         ::testing::Values(ModeRow {"CreatedHereUnderUmaskZero", Creator::here},
                                           ModeRow {"CreatedByEventctlUnderUmaskZero", Creator::eventctl},
                                           ModeRow {"LeftOpenToEveryoneBefore", Creator::planted}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(EventTest, ObjectOfAnotherUserIsRefusedAndLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(Plant(ObjectPath(Name()), 0666, 65534));
    // GTEST_SKIP inside Plant only returns from Plant and is no fatal failure, so the test has to
    // leave by itself.
    if (IsSkipped())
        return;

    TEvent event(Name());
    EXPECT_NE(event.LastError(), "");
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrError);
    event.SetEvent();
    // Setting the refused event must not reach the object: the word keeps the zero and the mode
    // the 0666 that Plant gave them.
    EXPECT_EQ(WordIn(ObjectPath(Name())), 0u);
    EXPECT_EQ(ModeOf(ObjectPath(Name())), 0666u);
    EXPECT_EQ(RunEventctl({"signal", Name()}), 2);
}

TEST_F(EventTest, NameTooLongForTheSystemReportsAnError)
{
    // Linux allows 255 bytes in one file name, so 300 are too many whatever comes before them.
    TEvent event(Name(std::string(300, 'x')));

    EXPECT_NE(event.LastError(), "");
    EXPECT_EQ(event.WaitFor(100), TWaitResult::wrError);
    event.SetEvent();
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrError);
}

struct OddNameRow {
    const char* what;
    const char* name;
    // A name that a sloppy translation into an object name would confuse with it.
    const char* neighbour;
};

void PrintTo(const OddNameRow& row, std::ostream* out)
{
    *out << row.what;
}

class EventOddName : public EventTest, public ::testing::WithParamInterface<OddNameRow> {};

TEST_P(EventOddName, MeetsAnotherProcessAndNoNeighbour)
{
    const std::string name = Name(GetParam().name);
    TEvent event(name);
    TEvent neighbour(Name(GetParam().neighbour));
    ASSERT_EQ(event.LastError(), "");
    ASSERT_EQ(neighbour.LastError(), "");

    ASSERT_EQ(RunEventctl({"signal", name}), 0);

    // If both names led to one object, the neighbour would take the signal here.
    EXPECT_EQ(neighbour.WaitFor(0), TWaitResult::wrTimeout);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
}

// The second and third rows hold the same pair swapped, so each of the two names is once the
// signalled one.
INSTANTIATE_TEST_SUITE_P(Rows, EventOddName,
                         ::testing::Values(OddNameRow {"SlashAgainstUnderscore", "a/b", "a_b"},
                                           OddNameRow {"SlashAgainstItsEscape", "a/b", "a%2Fb"},
                                           OddNameRow {"PercentAgainstWhatItEscapes", "a%2Fb", "a/b"},
                                           OddNameRow {"Blanks", "two words\t", "two_words_"},
                                           OddNameRow {"NonAscii", "K\xC3\xA4lmoor", "K__lmoor"},
                                           OddNameRow {"Punctuation", "a:b*c?", "a_b_c_"}),
                         [](const auto& info) { return std::string(info.param.what); });
