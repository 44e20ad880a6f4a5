#include "platform/framework/ShownPath.h"
#include "platform/install/FileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/update/UpdateFixture.h"
#ifndef _WIN32
#include "tests/install/WithoutRootOverride.h"
#endif

#include <QPushButton>

#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// The calling thread acts as a standard user while this lives: with the
// limited token linked to the program's elevated one, as Windows' consent
// prompt gives an administrator (wine runs every program elevated).
class TStandardUser {
public:
    TStandardUser()
    {
        HANDLE token = nullptr;
        TOKEN_LINKED_TOKEN linked {};
        DWORD size = 0;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            if (::GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size))
                limited_ = linked.LinkedToken;
            ::CloseHandle(token);
        }
        acting_ = limited_ && ::SetThreadToken(nullptr, limited_);
    }
    ~TStandardUser()
    {
        if (acting_)
            ::RevertToSelf();
        if (limited_)
            ::CloseHandle(limited_);
    }
    TStandardUser(const TStandardUser&) = delete;
    TStandardUser& operator=(const TStandardUser&) = delete;

    bool Acting() const { return acting_; }

private:
    HANDLE limited_ = nullptr;
    bool acting_ = false;
};
#endif

// The game in a folder the player may not change, as "Program Files" is for a
// standard user on Windows. Wine gives files Linux's permissions: its test runs
// once as it is, skipping for a root whose right to write anywhere wine cannot
// drop, and once more started without that right (see CMakeLists.txt).
class UpdateFolderAccess : public UpdateFixture {
protected:
    void TearDown() override
    {
        SetMode(game.Path(), "755");
        player_.reset();
        UpdateFixture::TearDown();
    }

    // Whether the game folder is now one the player cannot change.
    bool MakeGameFolderReadOnly()
    {
        SetMode(game.Path(), "555");
        player_.emplace();
#ifdef _WIN32
        EXPECT_TRUE(player_->Acting()) << "no standard user's token to act with";
#endif
        std::string probe = game.Path() + "/probe";
        if (platform::MakeFolder(probe) != 0)
            return true;
        platform::RemoveFolder(probe);
        return false;
    }

    // The archive requests the site saw.
    size_t ArchiveRequests() const
    {
        size_t found = 0;
        for (const std::string& head : site.Requests())
            found += head.find("Kalmoor-Update.zip") != std::string::npos ? 1 : 0;
        return found;
    }

private:
    // Wine sets no permissions on folders: Linux's chmod does.
    static void SetMode(const std::string& path, const std::string& mode)
    {
#ifdef _WIN32
        testsupport::TChildProcess chmod("/bin/chmod", {mode, path});
        EXPECT_EQ(chmod.Wait(), 0) << chmod.ErrorOutput();
#else
        std::filesystem::permissions(path, std::filesystem::perms(std::stoi(mode, nullptr, 8)));
#endif
    }

#ifndef _WIN32
    std::optional<TWithoutRootOverride> player_;
#else
    std::optional<TStandardUser> player_;
#endif
};

TEST_F(UpdateFolderAccess, AFolderThePlayerCannotChangeIsNamedAndLeftAlone)
{
    Start();
    if (!MakeGameFolderReadOnly())
        GTEST_SKIP() << "this user writes into read-only folders";
    const TSnapshot arranged = SnapshotOf(game.Path());
    const std::string folder = platform::ShownPath(game.Path());
#ifdef _WIN32
    // The question is answered "No": the run ends as it always did.
    boxes.Answer("No");
#endif

    ClickUpdate();

#ifdef _WIN32
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Kalmoor is installed in a folder that only an administrator can change:\n\n" +
                                         folder + "\n\nUpdate as administrator?");
    EXPECT_EQ(boxes.Boxes()[0].title, "Kalmoor - Update");
    EXPECT_EQ(boxes.Boxes()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(boxes.Boxes()[1].text.starts_with("Cannot create file")) << boxes.Boxes()[1].text;
    EXPECT_FALSE(form->B_Update->isEnabled());
#else
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Cannot update: the folder \"" + folder + "\" is not writable."});
#endif
    EXPECT_EQ(SnapshotOf(game.Path()), arranged);
    EXPECT_EQ(ArchiveRequests(), 0u);
    EXPECT_FALSE(application->Terminated());
}

} // namespace
