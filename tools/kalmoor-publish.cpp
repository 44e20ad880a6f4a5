// The publisher's side of an update. `--check ARCHIVE` reads an archive made
// by any tool with the updater's own code and lists what a player would be
// refused, or would get under another name than a tool may show.

#include "platform/framework/ShownPath.h"
#include "platform/install/ExtractPlan.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipError.h"
#include "publish/Publish.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace platform;

constexpr int exitReady = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;

int Usage()
{
    std::cerr << "usage: kalmoor-publish --check ARCHIVE\n"
                 "       kalmoor-publish --version VERSION --key KEY [--from OLD_FOLDER]... NEW_FOLDER SITE_FOLDER\n"
                 "--check lists what players would be refused or get under another name in ARCHIVE;\n"
                 "it exits 0 when every entry installs, 1 when anything would fail, 2 on wrong use.\n";
    return exitUsage;
}

// How a name was read, where another tool may show it otherwise; none for a
// name no reader takes otherwise.
const char* FormNote(TNameForm form)
{
    switch (form) {
    case TNameForm::UnflaggedUtf8:
        return "read as UTF-8 without the UTF-8 flag";
    case TNameForm::CodePage437:
        return "read as code page 437";
    case TNameForm::UnicodePath:
        return "read from its Unicode Path field";
    case TNameForm::Ascii:
    case TNameForm::Utf8Flag:
        break;
    }
    return nullptr;
}

int Check(const std::string& fileName)
{
    std::vector<TZipEntry> entries;
    try {
        TZipArchive archive(fileName);
        entries = archive.Entries();
        for (const TZipEntry& entry : entries)
            if (const char* note = FormNote(entry.NameForm))
                std::cout << "name \"" << ShownName(entry.Name, 1000) << "\": " << note << "\n";

        size_t refused = 0;
        const auto refuse = [&](const std::string& reason) {
            std::cout << "refused: " << reason << "\n";
            ++refused;
        };
        // Each entry's data as the installation reads it: methods, encryption, CRC.
        std::vector<char> buffer(1 << 16);
        std::vector<TZipEntry> named;
        for (const TZipEntry& entry : entries) {
            try {
                TZipEntryReader reader(archive, entry);
                while (reader.Read(buffer.data(), buffer.size()) > 0) {
                }
            } catch (const EZipError& error) {
                refuse(error.what());
            }
            // The installation's plan of one entry alone refuses its name, so that every bad name shows.
            try {
                PlanExtraction({entry}, true);
                named.push_back(entry);
            } catch (const EZipError& error) {
                refuse(error.what());
            }
        }
        // Then the names that pass, together: two that would be one file, a file that is also a folder.
        try {
            PlanExtraction(std::move(named), true);
        } catch (const EZipError& error) {
            refuse(error.what());
        }
        if (refused > 0) {
            std::cout << "players would be refused this archive\n";
            return exitRefused;
        }
        std::cout << entries.size() << " entries install\n";
        return exitReady;
    } catch (const EZipError& error) {
        std::cout << "refused: " << error.what() << "\n";
        std::cout << "players would be refused this archive\n";
        return exitRefused;
    }
}

struct TCommand {
    const char* Option;
    int (*Run)(const std::string& argument);
};

constexpr TCommand Commands[] = {
    {"--check", Check},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) != "--check")
        return Publish(argc, argv);
    if (argc != 3)
        return Usage();
    for (const TCommand& command : Commands)
        if (std::string(argv[1]) == command.Option)
            return command.Run(argv[2]);
    return Usage();
}
