#include "platform/install/DownloadPart.h"
#include "platform/install/FileSystem.h"
#include "tests/install/GameFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using platform::TDownloadPart;
using platform::TPartFolder;
using platform::TPartNotes;

TDownloadPart Note(int64_t length)
{
    return {"http://127.0.0.1/kalmoor/Kalmoor-Update.zip", "\"a1\"", "", "1031", 1000, length, 77, 1700000000};
}

bool Exists(const std::string& path)
{
    platform::TFileInfo info;
    return platform::Inspect(path, false, info) == 0 && info.Kind != platform::TFileKind::Missing;
}

// How the writing of a download's notes ends, and what the part folder holds then.
struct TNotesCase {
    const char* Name;
    bool Posted;            // a note handed over during the download
    bool Last;              // Finish() gets a last note
    bool FolderIsFile;      // a file stands where the folder goes: no note can be written
    bool Finished;          // what Finish() answers
    int64_t NotedLength;    // the length of the note found afterwards; 0 for none
    bool FolderLeft;
};

void PrintTo(const TNotesCase& row, std::ostream* out) { *out << row.Name; }

class PartNotes : public ::testing::TestWithParam<TNotesCase> {};

// Finish() ends the writing as Close() and a later Wait() do.
TEST_P(PartNotes, EndAsFinishSays)
{
    const TNotesCase& row = GetParam();
    for (const bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "Close(), then Wait()" : "Finish()");
        TGameFolder game;
        const TPartFolder folder(game.Game());
        if (row.FolderIsFile)
            WriteFile(folder.Path(), "in the way");
        {
            TPartNotes notes(folder);
            if (row.Posted)
                notes.Post(Note(300));
            const std::optional<TDownloadPart> last = row.Last ? std::optional(Note(900)) : std::nullopt;
            if (closedFirst) {
                notes.Close(last);
                // Nothing posted after the end is written.
                notes.Post(Note(500));
                EXPECT_EQ(notes.Wait(), row.Finished);
            } else {
                EXPECT_EQ(notes.Finish(last), row.Finished);
                notes.Post(Note(500));
            }
        }
        const std::optional<TDownloadPart> noted = folder.Noted();
        EXPECT_EQ(noted ? noted->Length : 0, row.NotedLength);
        if (noted) {
            EXPECT_EQ(noted->Url, Note(900).Url);
            EXPECT_EQ(noted->Crc, 77u);
        }
        EXPECT_EQ(Exists(folder.Path()), row.FolderLeft);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PartNotes,
    ::testing::Values(
        TNotesCase{"LastNoteIsWrittenOverOnePosted", true, true, false, true, 900, true},
        TNotesCase{"LastNoteWithoutAnyPosted", false, true, false, true, 900, true},
        TNotesCase{"WithoutLastNoteTheFolderGoes", true, false, false, true, 0, false},
        TNotesCase{"WithoutAnyNoteTheFolderStaysAway", false, false, false, true, 0, false},
        TNotesCase{"ANoteThatCannotBeWrittenIsReported", true, true, true, false, 0, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A note that cannot be written at once (a folder stands where it goes, as a
// reader holding it would stop it on Windows) is written once it can, though
// no later note comes to carry it, as at a stall.
TEST(PartNotesEnd, ANoteThatFailsIsTriedAgain)
{
    TGameFolder game;
    const TPartFolder folder(game.Game());
    folder.Note(Note(100));
    const std::string note = folder.Path() + "/note";
    ASSERT_EQ(platform::RemoveFile(note), 0);
    ASSERT_EQ(platform::MakeFolder(note), 0);
    WriteFile(note + "/in-the-way", "");
    TPartNotes notes(folder);
    notes.Post(Note(200));
    // The new note is written; its move onto the folder fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Exists(note + ".new") && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(Exists(note + ".new"));
    std::filesystem::remove_all(platform::FsPath(note));
    while (!folder.Noted() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::optional<TDownloadPart> noted = folder.Noted();
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->Length, 200);
}

// The destructor only stops the writing: a note still waiting may be written
// or dropped, but the folder is never removed by it.
TEST(PartNotesEnd, DestructorLeavesAWrittenNote)
{
    TGameFolder game;
    const TPartFolder folder(game.Game());
    folder.Note(Note(100));
    {
        TPartNotes notes(folder);
        notes.Post(Note(200));
    }
    const std::optional<TDownloadPart> noted = folder.Noted();
    ASSERT_TRUE(noted);
    EXPECT_TRUE(noted->Length == 100 || noted->Length == 200) << noted->Length;
}

} // namespace
