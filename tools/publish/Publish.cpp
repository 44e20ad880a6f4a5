/*
 * Turns a game folder into a signed update laid out for two sites. The options are checked first,
 * then the key is opened, the folder listed and its names tried against the installation's own
 * rules, all before anything is written. After that the archive is packed and hashed, the manifest
 * completed and signed, and the files written to the mirror folder and copied to the update
 * folder. At the end it prints the upload order and, for each old folder given, what a player
 * would fetch.
 */
#include "tools/publish/Publish.h"

#include "platform/framework/FileStream.h"
#include "platform/install/FileSystem.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/ExtractPlan.h"
#include "platform/manifest/Manifest.h"
#include "platform/signature/Password.h"
#include "platform/signature/SecretKey.h"
#include "platform/zip/ZipError.h"
#include "tools/publish/Pack.h"
#include "tools/publish/Plan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr int exitPublished = 0;
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;
constexpr const char* kArchive = "Kalmoor-Update.zip";

struct TOptions {
    std::string Version;
    std::string Key;
    std::vector<std::string> From;
    std::string Folder;
    std::string Site;
};

int Usage()
{
    std::cerr << "usage: kalmoor-publish --version VERSION --key KEY [--from OLD_FOLDER]... NEW_FOLDER SITE_FOLDER\n"
                 "packs NEW_FOLDER into a signed Kalmoor-Update.zip with its signed manifest, laid out for\n"
                 "both sites in SITE_FOLDER; --from tells what a player of that folder will fetch. The key's\n"
                 "password comes from KALMOOR_PUBLISH_PASSWORD or is asked for.\n";
    return exitUsage;
}

// Returns false on wrong use and leaves the message to the caller. --from may be repeated and
// collects; of a repeated --version or --key the last one counts.
bool ParseOptions(int argc, char** argv, TOptions& options)
{
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = argument == "--version" || argument == "--key" || argument == "--from";
        // Checked before the index moves on, so argv is not read past its end. The next argument
        // is taken as the value even when it starts with "--".
        if (valued && i + 1 >= argc)
            return false;
        if (argument == "--version")
            options.Version = argv[++i];
        else if (argument == "--key")
            options.Key = argv[++i];
        else if (argument == "--from")
            options.From.push_back(argv[++i]);
        else if (argument.rfind("--", 0) == 0)
            return false;
        else
            folders.push_back(argument);
    }
    // Exactly two folders, the game's and then the site's, in the order given.
    if (folders.size() != 2 || options.Version.empty() || options.Key.empty())
        return false;
    options.Folder = folders[0];
    options.Site = folders[1];
    return true;
}

// Reads at most `bound` bytes and cuts a longer file off without a word. The second resize keeps
// just what was really read.
std::string ReadText(const std::string& fileName, size_t bound)
{
    TFileStream file(fileName, TFileMode::fmOpenRead);
    std::string text(static_cast<size_t>(std::min<int64_t>(file.Size(), static_cast<int64_t>(bound))), '\0');
    text.resize(file.Read(text.data(), text.size()));
    return text;
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    TFileStream file(Utf8Path(path), TFileMode::fmCreate);
    file.Write(text.data(), text.size());
}

// The folder's files by their names in the archive, sorted, with Version.txt
// saying the version. Raises EZipError for what cannot go into an update.
std::vector<TSourceFile> FolderFiles(const TOptions& options)
{
    std::vector<TSourceFile> files;
    const fs::path root = FsPath(options.Folder);
    // The status of the path itself, so a link to a folder is refused as well.
    if (!fs::is_directory(fs::symlink_status(root)))
        throw EZipError("Not a folder: " + options.Folder);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        const std::string name = Utf8Path(it->path().lexically_relative(root));
        // Folders get no entry of their own, so an empty one does not reach the archive. The
        // iterator does not descend into linked folders; such a link fails the next check.
        if (fs::is_directory(status))
            continue;
        // A link or a device would bring in what lies outside the folder.
        if (!fs::is_regular_file(status))
            throw EZipError("Not a regular file: " + ShownPath(name, 1000));
        // The updater reads "\\" as a folder's end, where no Windows game could hold it in a name.
        if (name.find('\\') != std::string::npos)
            throw EZipError("A name holds \"\\\", which Windows cannot give a file: " + ShownName(name, 1000));
        // PackArchive compares this size with the file's when it opens it, to notice a change in
        // between.
        files.push_back({name, Utf8Path(it->path()), {}, false, static_cast<uint64_t>(it->file_size())});
    }
    const auto version =
        std::find_if(files.begin(), files.end(), [](const TSourceFile& f) { return f.Name == "Version.txt"; });
    if (version != files.end()) {
        std::string text = ReadText(version->Path, 1024);
        // Line ends and spaces at the end do not count: "1031\r\n" matches version 1031.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (text != options.Version)
            throw EZipError("The folder's Version.txt says " + ShownName(text, 100) + ", not " + options.Version);
        // The file is replaced by the bare version text, so the archive's Version.txt has the same
        // bytes whether or not the folder had one.
        files.erase(version);
    }
    files.push_back({"Version.txt", {}, options.Version, true, options.Version.size()});
    // By bytes, so capitals come first: "Version.txt" stands before "data/levels.dat". The
    // archive's order then does not depend on how the file system lists the folder.
    std::sort(files.begin(), files.end(), [](const TSourceFile& a, const TSourceFile& b) { return a.Name < b.Name; });
    return files;
}

// Every name the updater would refuse, each alone and then together, as the
// installation plans them.
bool NamesInstall(const std::vector<TSourceFile>& files)
{
    std::vector<TZipEntry> entries;
    bool fine = true;
    for (const TSourceFile& file : files) {
        // Only name and size are filled in, as there is no archive yet to read the rest from.
        TZipEntry entry;
        entry.Name = file.Name;
        entry.Size = file.Size;
        try {
            PlanExtraction({entry}, true);
            // Only names that pass alone go into the joint plan. One bad name would otherwise stop
            // that plan and hide a clash between others.
            entries.push_back(entry);
        } catch (const EZipError& error) {
            std::cout << "refused: " << error.what() << "\n";
            fine = false;
        }
    }
    try {
        PlanExtraction(std::move(entries), true);
    } catch (const EZipError& error) {
        std::cout << "refused: " << error.what() << "\n";
        fine = false;
    }
    return fine;
}

// A password is looked for only when the key is protected: the environment comes first, so that a
// script can run without being asked, then the prompt.
TSecretKey OpenKey(const std::string& keyFile)
{
    const std::string text = ReadText(keyFile, 4096);
    std::string password;
    if (TSecretKey::Protected(text)) {
        if (const char* given = std::getenv("KALMOOR_PUBLISH_PASSWORD"))
            password = given;
        else
            password = AskPassword("Password of " + keyFile + ": ");
    }
    return TSecretKey::Open(text, password);
}

// The archive's SHA-256 for the manifest and BLAKE2b-512 for its signature, in one read.
std::pair<TSha256, TDigest> DigestsOf(const std::string& fileName)
{
    // Read back from the finished file, because the writer goes back to fill in headers; a hash
    // taken while writing would not match the final bytes.
    TFileStream in(fileName, TFileMode::fmOpenRead);
    TSha256Hash sha;
    TFileDigest blake;
    std::string block(4 << 20, '\0');
    while (const size_t got = in.Read(block.data(), block.size())) {
        sha.Update(block.data(), got);
        blake.Update(block.data(), got);
    }
    return {sha.Finish(), blake.Value()};
}

// Hashes the bytes and signs the digest. The version and file name go into the text handed over
// with it. Run does the same for the archive, whose digest it already has.
std::string Signed(const TSecretKey& key, const std::string& bytes, const std::string& name, const std::string& version)
{
    TFileDigest digest;
    digest.Update(bytes.data(), bytes.size());
    return key.Sign(digest.Value(), "signature of " + name, "version=" + version + " file:" + name);
}

// Thousands of bytes, rounded down: 1999 gives "1 kB".
std::string Kilobytes(uint64_t bytes) { return std::to_string(bytes / 1000) + " kB"; }

int Run(const TOptions& options)
{
    // Digits only. An empty version would pass this test, but ParseOptions has refused it already.
    if (options.Version.size() > kMaxVersionLength
        || !std::all_of(options.Version.begin(), options.Version.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::cerr << "the version must be a number such as 1031\n";
        return exitUsage;
    }
    // A site inside the game folder would be packed into the next update.
    const fs::path folder = fs::weakly_canonical(FsPath(options.Folder));
    // Weakly, because the site folder may not exist yet.
    const fs::path site = fs::weakly_canonical(FsPath(options.Site));
    const fs::path inside = site.lexically_relative(folder);
    // For the folder /game, the site /game/site gives "site" and /game itself gives ".", both
    // refused; /site gives "../site" and passes. The result is empty when no relative path exists,
    // as between two drives, and that passes too.
    if (!inside.empty() && *inside.begin() != fs::path("..")) {
        std::cout << "refused: the site folder lies inside the game folder\n";
        return exitRefused;
    }
    // Opened before the long work, so a wrong password shows before anything is packed.
    const TSecretKey key = OpenKey(options.Key);
    const std::vector<TSourceFile> files = FolderFiles(options);
    if (!NamesInstall(files)) {
        std::cout << "players would be refused this update; nothing was written\n";
        return exitRefused;
    }

    const fs::path mirrorFolder = site / "mirror" / "download";
    const fs::path updateFolder = site / "update" / "kalmoor";
    // PackArchive opens its file directly and does not create folders, unlike WriteText.
    fs::create_directories(mirrorFolder);
    const std::string archive = Utf8Path(mirrorFolder / kArchive);
    TPacked packed = PackArchive(files, archive);
    const auto [sha, blake] = DigestsOf(archive);
    // PackArchive leaves the version and the archive's hash unset. Both must be in place before
    // WriteManifest, since the manifest's signature covers the bytes written there.
    packed.Manifest.Version = options.Version;
    packed.Manifest.ArchiveSha256 = sha;
    const std::string manifest = WriteManifest(packed.Manifest);
    const std::string archiveSignature =
        key.Sign(blake, std::string("signature of ") + kArchive, "version=" + options.Version + " file:" + kArchive);
    const std::string manifestSignature = Signed(key, manifest, kManifestName, options.Version);

    // Both copies: the chunk lists, the archive, then the signatures and manifest that name it.
    std::vector<std::string> names;
    for (const auto& [hash, list] : packed.ChunkLists) {
        names.push_back(ChunkListFileName(hash));
        WriteText(mirrorFolder / names.back(), list);
    }
    // The archive is in the mirror folder already; the three files after it are written below,
    // before the copying starts.
    names.insert(names.end(), {kArchive, std::string(kArchive) + ".minisig", kManifestName, kManifestSignatureName});
    WriteText(mirrorFolder / (std::string(kArchive) + ".minisig"), archiveSignature);
    WriteText(mirrorFolder / kManifestName, manifest);
    WriteText(mirrorFolder / kManifestSignatureName, manifestSignature);
    fs::create_directories(updateFolder);
    // Overwriting lets a site folder be used for one version after another. Nothing removes the
    // chunk lists of earlier runs.
    for (const std::string& name : names)
        fs::copy_file(mirrorFolder / name, updateFolder / name, fs::copy_options::overwrite_existing);
    WriteText(site / "update" / "Content" / "download.php",
              "<?php\n// Asked for once before each download of the update; its answer is not read.\n");
    WriteText(site / "update" / "KalmoorVersion.txt", options.Version);

    std::cout << "Published version " << options.Version << ": " << files.size() << " files, " << kArchive << " "
              << packed.Manifest.ArchiveLength << " bytes, " << packed.ChunkLists.size() << " chunk lists\n"
              << "Upload in this order (each file of a step before the next step):\n";
    for (const char* copy : {"mirror/download/", "update/kalmoor/"})
        for (const std::string& name : names)
            std::cout << "  " << copy << name << "\n";
    std::cout << "  update/Content/download.php\n"
                 "  update/KalmoorVersion.txt (last: it offers the update)\n";

    if (!options.From.empty()) {
        uint64_t chunkedData = 0;
        for (const TManifestEntry& entry : packed.Manifest.Entries)
            if (entry.Chunked)
                chunkedData += entry.CompressedSize;
        // Swaps the chunked data for its size as plain streams and leaves the rest alone: an
        // archive of 1000 bytes with 600 chunked, which would take 580 plain, gives 980.
        const uint64_t plain = packed.Manifest.ArchiveLength - chunkedData + PlainDeflatedSize(files, packed);
        // In doubles, as the difference may be negative and the sizes are unsigned. With 1000
        // against 980 the growth is 2.04 %. The lower bound of 1 avoids a division by zero.
        const double growth =
            (double(packed.Manifest.ArchiveLength) - double(plain)) * 100 / double(std::max<uint64_t>(plain, 1));
        // The sign is switched on after the byte counts and off after the percentage, so the
        // figures printed below carry no plus.
        std::cout << "Archive growth against plain deflate: " << packed.Manifest.ArchiveLength << " against " << plain
                  << " bytes (" << std::showpos << std::fixed << std::setprecision(2) << growth << std::noshowpos
                  << std::defaultfloat << " %)\n";
    }
    for (const std::string& old : options.From) {
        // Every old folder is planned on its own against the same packed update.
        const TFetchPlan plan = PlanFetch(packed, manifest.size() + manifestSignature.size(), old);
        std::cout << "A player of " << old << " fetches " << plan.Total() << " bytes (" << Kilobytes(plan.Total())
                  << ") in " << plan.Requests << " requests (" << plan.SingleRangeRequests
                  << " with one range per request): manifest " << plan.ManifestBytes << ", chunk lists "
                  << plan.ListBytes << ", archive " << plan.ArchiveBytes << " in " << plan.ArchiveRanges
                  << " ranges\n";
    }
    return exitPublished;
}

} // namespace

// Returns 0 when published, 1 when refused or failed, and 2 on wrong use. A failure partway leaves
// the files written so far in the site folder.
int Publish(int argc, char** argv)
{
    TOptions options;
    if (!ParseOptions(argc, argv, options))
        return Usage();
    try {
        return Run(options);
    } catch (const EPlatformError& error) {
        std::cout << "refused: " << error.what() << "\n";
    } catch (const fs::filesystem_error& error) {
        std::cout << "refused: " << error.what() << "\n";
    }
    return exitRefused;
}
