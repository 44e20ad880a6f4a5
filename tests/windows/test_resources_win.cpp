// The papers of the built Windows programs as Windows reads them: the
// version fields Explorer's Properties shows, the manifest the loader reads
// at the start, the icon group Explorer and the task bar take.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Asks Windows for the size of the version block, reads the block, then looks up one string in it.
// Each failing step returns its own text in brackets instead of throwing, so the failed comparison
// in HoldsTheField shows where the reading stopped. A program without a CompanyName string, for
// example, gives "(no CompanyName)".
std::string VersionField(const char* program, const std::string& field)
{
    // The call sets this to zero and the later read ignores it; it is here only because the
    // signature asks for it.
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(program, &handle);
    if (size == 0)
        return "(no version information)";
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(program, 0, size, info.data()))
        return "(unreadable version information)";
    // US English, Unicode: the one block the programs carry.
    const std::string key = "\\StringFileInfo\\040904B0\\" + field;
    // VerQueryValueA points this into the info buffer, so there is nothing to free and it is good
    // only while info lives.
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return "(no " + field + ")";
    // Builds the returned string from the zero-terminated value before info is destroyed.
    // Returning the bare pointer would leave it dangling.
    return value;
}

// A program loaded as data only: its resources, none of its code.
class TResources
{
public:
    // A failed load is not reported here: the handle stays null and Bytes then answers with an
    // empty string, which the tests assert against.
    explicit TResources(const char* program)
        : module_(LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~TResources()
    {
        if (module_)
            FreeLibrary(module_);
    }
    // The object owns the module handle; a copy would make two destructors free the same one.
    TResources(const TResources&) = delete;
    TResources& operator=(const TResources&) = delete;

    // The bytes of one resource; empty when there is none.
    std::string Bytes(const char* type, const char* name) const
    {
        // FindResourceA takes the name before the type, the other way round from this method. A
        // null from any step passes down the chain, so one check on data covers a failed load, an
        // unknown resource and a failed lock.
        HRSRC found = module_ ? FindResourceA(module_, name, type) : nullptr;
        HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (!data)
            return {};
        // The length is given because resources are binary and may hold zero bytes, as icons do.
        // The copy also outlives the module, which lets a caller use the bytes of a temporary
        // TResources.
        return std::string(static_cast<const char*>(data), SizeofResource(module_, found));
    }

private:
    HMODULE module_;
};

struct TFieldCase {
    const char* Name;
    const char* Program;
    const char* Field;
    std::string Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TFieldCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const TFieldCase& row, std::ostream* out) { *out << row.Name; }

class VersionInformation : public testing::TestWithParam<TFieldCase> {};

TEST_P(VersionInformation, HoldsTheField)
{
    EXPECT_EQ(VersionField(GetParam().Program, GetParam().Field), GetParam().Expected);
}

// The same seven fields are asked of both programs. The row's Name becomes part of the test's
// name, so it must be unique here and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, VersionInformation,
    testing::Values(TFieldCase{"UpdateCompanyName", UPDATE_PATH, "CompanyName", KALMOOR_COMPANY},
        TFieldCase{"UpdateFileDescription", UPDATE_PATH, "FileDescription", "Kalmoor Update"},
        TFieldCase{"UpdateFileVersion", UPDATE_PATH, "FileVersion", KALMOOR_VERSION},
        TFieldCase{"UpdateProductVersion", UPDATE_PATH, "ProductVersion", KALMOOR_VERSION},
        TFieldCase{"UpdateProductName", UPDATE_PATH, "ProductName", "Kalmoor"},
        TFieldCase{"UpdateOriginalFilename", UPDATE_PATH, "OriginalFilename", "Update.exe"},
        TFieldCase{"UpdateLegalCopyright", UPDATE_PATH, "LegalCopyright", KALMOOR_COPYRIGHT},
        TFieldCase{"EventctlCompanyName", EVENTCTL_PATH, "CompanyName", KALMOOR_COMPANY},
        TFieldCase{"EventctlFileDescription", EVENTCTL_PATH, "FileDescription", "Kalmoor event control"},
        TFieldCase{"EventctlFileVersion", EVENTCTL_PATH, "FileVersion", KALMOOR_VERSION},
        TFieldCase{"EventctlProductVersion", EVENTCTL_PATH, "ProductVersion", KALMOOR_VERSION},
        TFieldCase{"EventctlProductName", EVENTCTL_PATH, "ProductName", "Kalmoor"},
        TFieldCase{"EventctlOriginalFilename", EVENTCTL_PATH, "OriginalFilename", "eventctl.exe"},
        TFieldCase{"EventctlLegalCopyright", EVENTCTL_PATH, "LegalCopyright", KALMOOR_COPYRIGHT}),
    [](const auto& info) { return std::string(info.param.Name); });

// The numbers Windows compares versions by say what the text says.
TEST(VersionNumbers, AreTheProjectVersion)
{
    for (const char* program : {UPDATE_PATH, EVENTCTL_PATH}) {
        DWORD handle = 0;
        // A program without version information gives size 0 and so an empty vector, which the
        // next assertion stops before the buffer is read.
        std::vector<char> info(GetFileVersionInfoSizeA(program, &handle));
        ASSERT_FALSE(info.empty()) << program;
        ASSERT_TRUE(GetFileVersionInfoA(program, 0, static_cast<DWORD>(info.size()), info.data()));
        // The root block "\\" is this fixed structure rather than text; the pointer leads into
        // info, like the strings in VersionField.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        const std::string file = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
            std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) +
            "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
        const std::string product = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
            std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
            std::to_string(HIWORD(fixed->dwProductVersionLS)) + "." + std::to_string(LOWORD(fixed->dwProductVersionLS));
        EXPECT_EQ(file, KALMOOR_VERSION) << program;
        EXPECT_EQ(product, KALMOOR_VERSION) << program;
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP)) << program;
    }
}

struct TManifestCase {
    const char* Name;
    const char* Setting;
};

void PrintTo(const TManifestCase& row, std::ostream* out) { *out << row.Name; }

class UpdateManifest : public testing::TestWithParam<TManifestCase> {};

TEST_P(UpdateManifest, HoldsTheSetting)
{
    // The temporary TResources lives until the end of this statement, and Bytes has copied the
    // manifest by then.
    const std::string manifest = TResources(UPDATE_PATH).Bytes(MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1));
    ASSERT_FALSE(manifest.empty()) << "Update.exe has no application manifest";
    // A plain text search, not an XML comparison: other spacing, quotes or attribute order in the
    // manifest fails the row even if the meaning is the same.
    EXPECT_NE(manifest.find(GetParam().Setting), std::string::npos) << manifest;
}

INSTANTIATE_TEST_SUITE_P(Settings, UpdateManifest,
    testing::Values(TManifestCase{"AsInvoker", "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"},
        TManifestCase{"Windows7", "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"},
        TManifestCase{"Windows8", "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"},
        TManifestCase{"Windows81", "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"},
        TManifestCase{"Windows10And11", "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"},
        TManifestCase{"LongPathAware",
            "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"},
        TManifestCase{"PerMonitorV2DpiAwareness",
            "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>"},
        TManifestCase{"Utf8CodePage",
            "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"},
        TManifestCase{"CommonControls6",
            "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}),
    [](const auto& info) { return std::string(info.param.Name); });

#pragma pack(push, 2)
// An icon group: a header, then one entry per image, each naming an icon resource.
struct TGroupHeader {
    uint16_t Reserved, Type, Count;
};
// Packed to two bytes an entry takes 14 bytes, as in the resource. Default alignment would pad it
// to 16 for the sake of Size, and every entry after the first would be read from the wrong place.
struct TGroupEntry {
    uint8_t Width, Height, Colours, Reserved;
    uint16_t Planes, BitCount;
    uint32_t Size;
    uint16_t Id;
};
#pragma pack(pop)

// The main icon holds every size Windows shows, 256 pixels as PNG (width 0 means 256).
TEST(UpdateIcon, IsTheMainIconInEverySize)
{
    const TResources resources(UPDATE_PATH);
    const std::string group = resources.Bytes(MAKEINTRESOURCEA(14), "MAINICON");
    // Guards the copy of the header below, which reads sizeof(TGroupHeader) bytes whatever the
    // group holds.
    ASSERT_GE(group.size(), sizeof(TGroupHeader)) << "Update.exe has no MAINICON icon group";
    TGroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    // Six images make 6 + 6 * 14 = 90 bytes. An exact match also keeps the entry copies in the
    // loop within the group.
    ASSERT_EQ(group.size(), sizeof header + header.Count * sizeof(TGroupEntry));
    std::vector<int> sizes;
    for (unsigned i = 0; i < header.Count; ++i) {
        TGroupEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        const int size = entry.Width == 0 ? 256 : entry.Width;
        sizes.push_back(size);
        EXPECT_EQ(entry.Height == 0 ? 256 : entry.Height, size);
        EXPECT_EQ(entry.BitCount, 32) << size;
        // The group holds only descriptions; the picture is a resource of its own, found by the
        // entry's Id. A missing one comes back empty and shows as a size mismatch below.
        const std::string image = resources.Bytes(MAKEINTRESOURCEA(3), MAKEINTRESOURCEA(entry.Id));
        EXPECT_EQ(image.size(), entry.Size) << size;
        if (size == 256) {
            // The eight-byte PNG signature. It has no zero byte, so comparing with a literal
            // covers all of it, and substr from 0 does not throw on an empty image.
            EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
        }
    }
    // Compares order and number too: a doubled, missing or misplaced size fails, not just an
    // unknown one.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

} // namespace
