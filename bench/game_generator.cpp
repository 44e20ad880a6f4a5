// A benchmark game made from a seed, so that anyone can make the same one:
//   bench_game_generator SEED FOLDER [SCALE [UPDATE]]
// SCALE (default 1) multiplies every size and count: at 1, about 970 MB in
// about 2,000 files: assets of 1 KiB to 1.5 MiB (log-uniform; 35 % text-like,
// 65 % random like compressed textures and sounds), four executables (code-like
// words, deflating about 2.5 times), and two paks of 300 and 200 MiB
// (members, 85 % random). UPDATE changes the game as a release would:
//   i    5 % of the files replaced;
//   ii   i, and 2 % of the 300 MiB pak overwritten in scattered 64 KiB blocks;
//   iii  1 MiB inserted 3 MiB into the 300 MiB pak.
// Prints each changed file as "changed NAME" and the changed bytes of the pak
// as "pak-bytes N".

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// splitmix64: a small, fixed generator with no state beyond one number.
class TRandom {
public:
    explicit TRandom(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    uint64_t Below(uint64_t bound) { return Next() % bound; }
    double Unit() { return (Next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    uint64_t state_;
};

std::string RandomBytes(TRandom& random, size_t count)
{
    std::string bytes(count, '\0');
    for (size_t at = 0; at < count; at += 8) {
        const uint64_t value = random.Next();
        for (size_t i = 0; i < 8 && at + i < count; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

// Words from a small vocabulary in lines: deflates about three times.
std::string TextBytes(TRandom& random, size_t count)
{
    static const char* words[] = {"quest", "sword", "the", "of", "dragon", "village", "gold", "armour", "shield",
                                  "spell", "north", "river", "elder", "torch", "stone", "night", "guard", "key",
                                  "Kalmoor", "map", "level", "=", "true", "false", "0.25", "1024", "{", "}"};
    std::string text;
    text.reserve(count + 16);
    while (text.size() < count) {
        text += words[random.Below(std::size(words))];
        text += random.Below(9) == 0 ? '\n' : ' ';
        if (random.Below(40) == 0)
            text += std::to_string(random.Below(100000));
    }
    text.resize(count);
    return text;
}

// Four-byte words from a few hundred, like machine code: deflates about 2.5 times.
std::string CodeBytes(TRandom& random, size_t count)
{
    std::vector<uint32_t> words(600);
    for (uint32_t& word : words)
        word = static_cast<uint32_t>(random.Next());
    std::string code(count, '\0');
    for (size_t at = 0; at < count; at += 4) {
        const uint32_t word =
            random.Below(4) == 0 ? static_cast<uint32_t>(random.Next()) : words[random.Below(words.size())];
        for (size_t i = 0; i < 4 && at + i < count; ++i)
            code[at + i] = static_cast<char>(word >> (8 * i));
    }
    return code;
}

std::string AssetBytes(TRandom& random, size_t count)
{
    return random.Below(100) < 35 ? TextBytes(random, count) : RandomBytes(random, count);
}

std::string PakBytes(TRandom& random, size_t count)
{
    std::string pak;
    pak.reserve(count);
    while (pak.size() < count) {
        const size_t member = std::min<size_t>(count - pak.size(), 4096 + random.Below(2 << 20));
        pak += random.Below(100) < 85 ? RandomBytes(random, member) : TextBytes(random, member);
    }
    return pak;
}

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t AssetSize(TRandom& random, double scale)
{
    const double low = std::log(1024.0), high = std::log(1.5 * 1024 * 1024);
    return static_cast<size_t>(std::exp(low + (high - low) * random.Unit()) * std::min(scale, 1.0));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::cerr << "usage: bench_game_generator SEED FOLDER [SCALE [i|ii|iii]]\n";
        return 2;
    }
    const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const std::filesystem::path folder = argv[2];
    const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    const std::string update = argc > 4 ? argv[4] : "";
    TRandom random(seed);

    const size_t assets = std::max<size_t>(10, static_cast<size_t>(1990 * std::min(scale, 1.0)));
    std::vector<std::string> names;
    for (size_t i = 0; i < assets; ++i) {
        const std::string name = "Data/Set" + std::to_string(i % 23) + "/asset" + std::to_string(i) + ".dat";
        Write(folder / name, AssetBytes(random, AssetSize(random, scale)));
        names.push_back(name);
    }
    const char* programs[] = {"Kalmoor.exe", "Engine.dll", "Sound.dll", "Tools/Editor.exe"};
    for (const char* name : programs) {
        Write(folder / name, CodeBytes(random, static_cast<size_t>((4 << 20) * scale) + random.Below(1 << 20)));
        names.push_back(name);
    }
    const std::string pak = "Paks/World.pak";
    Write(folder / pak, PakBytes(random, static_cast<size_t>((300 << 20) * scale)));
    Write(folder / "Paks/Sound.pak", PakBytes(random, static_cast<size_t>((200 << 20) * scale)));
    Write(folder / "Version.txt", "1030");

    // The update's own random numbers, so that the game stays the same whatever the update.
    TRandom change(seed ^ 0x5570646174650000);
    uint64_t pakBytes = 0;
    if (update == "i" || update == "ii") {
        for (size_t i = 0; i < names.size(); ++i) {
            if (change.Below(100) >= 5)
                continue;
            const size_t size = static_cast<size_t>(std::filesystem::file_size(folder / names[i]));
            Write(folder / names[i], i >= assets ? CodeBytes(change, size) : AssetBytes(change, size));
            std::cout << "changed " << names[i] << "\n";
        }
    }
    if (update == "ii" || update == "iii") {
        std::string bytes = Read(folder / pak);
        if (update == "ii") {
            const size_t blocks = std::max<size_t>(1, bytes.size() / 50 / (64 << 10));
            for (size_t b = 0; b < blocks; ++b) {
                const size_t at = change.Below(bytes.size() / (64 << 10)) * (64 << 10);
                const std::string block = RandomBytes(change, 64 << 10);
                std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
                pakBytes += block.size();
            }
        } else {
            const std::string inserted = RandomBytes(change, 1 << 20);
            bytes.insert(std::min<size_t>(3 << 20, bytes.size()), inserted);
            pakBytes = inserted.size();
        }
        Write(folder / pak, bytes);
        std::cout << "changed " << pak << "\n";
    }
    std::cout << "pak-bytes " << pakBytes << "\n";
    return 0;
}
