#include "app/window/PublisherKey.h"
#include "tests/update/UpdateFixture.h"

#include <fstream>

using namespace testsupport;

// Answers far longer than anything the run uses: none may be held in memory.

namespace {

constexpr size_t kPiece = 1 << 20;
constexpr size_t kPieces = 256;
// What the run may add to the program's peak memory, whatever a site sends.
constexpr long kAllowedGrowthKiB = 64 * 1024;

// The peak resident size of this process, in KiB, since ResetPeak().
long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

enum class TLongAnswer { ScriptWithLength, ScriptWithoutLength, Signature };

struct TMemoryCase {
    std::string Name;
    TLongAnswer Which;
    std::string Box; // the one box the run ends with
    std::string Answer; // the button that closes it
};

void PrintTo(const TMemoryCase& row, std::ostream* out) { *out << row.Name; }

class LongAnswer : public UpdateFixture, public ::testing::WithParamInterface<TMemoryCase> {
protected:
    void TearDown() override
    {
        UpdateFixture::TearDown();
        PublisherKey.clear();
    }
};

TEST_P(LongAnswer, IsNotHeldInMemory)
{
    Answer endless = GetParam().Which == TLongAnswer::ScriptWithoutLength ? NoLength(std::string(kPiece, 'x'))
                                                                          : Ok(std::string(kPiece, 'x'));
    endless.repeat = kPieces;
    if (GetParam().Which != TLongAnswer::ScriptWithoutLength)
        endless.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPiece * kPieces) +
                       "\r\nConnection: close\r\n\r\n";
    if (GetParam().Which == TLongAnswer::Signature) {
        // Any key: the signature never gets as far as being checked.
        PublisherKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
        site.Serve("/kalmoor/Kalmoor-Update.zip.minisig", endless);
        site.Serve("/download/Kalmoor-Update.zip.minisig", endless);
    } else {
        site.Serve("/Content/download.php?id=10", endless);
    }
    boxes.Answer(GetParam().Answer);
    Start();
    if (!ResetPeak())
        GTEST_SKIP() << "the peak memory of this process cannot be reset";
    const long before = PeakKiB();

    ClickUpdate();

    EXPECT_LT(PeakKiB() - before, kAllowedGrowthKiB);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{GetParam().Box});
}

INSTANTIATE_TEST_SUITE_P(UpdateRun, LongAnswer, ::testing::Values(
    // The script's answer is bounded, so its length ends the run.
    TMemoryCase{"ScriptWithLength", TLongAnswer::ScriptWithLength, "Download failed\nThe site's answer was too long.",
                "OK"},
    TMemoryCase{"ScriptWithoutLength", TLongAnswer::ScriptWithoutLength,
                "Download failed\nThe site's answer was too long.", "OK"},
    TMemoryCase{"Signature", TLongAnswer::Signature,
                "Update failed: the publisher's signature of the update could not be downloaded", "OK"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
