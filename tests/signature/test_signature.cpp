/*
 * Checks that a file is accepted only with the matching key, signature and trusted comment, and
 * that broken keys and signature texts are refused. The fixture writes an archive into a scratch
 * folder and signs it there with a fresh minisign key; the resulting text goes through the parsers
 * into VerifyFile, which returns the trusted comment. Each refusal is expected as ESignatureError.
 * The last test leaves signatures aside and checks when a digest stream may vouch for what was
 * written through it.
 */
#include "platform/signature/DigestStream.h"
#include "platform/signature/Signature.h"
#include "tests/signature/Minisign.h"
#include "tests/support/Snapshot.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <QTimer>


#include <cstdio>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <sstream>
#include <vector>

using namespace platform;
using testsupport::TMinisignKey;

namespace {

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a test signs or reads the file.
        std::ofstream(archive, std::ios::binary) << bytes;
    }

    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }
    // Parses both texts anew on each call, so an ESignatureError from here may come from either
    // parser or from the check of the file.
    std::string Verify(const std::string& keyLine, const std::string& signatureText) const
    {
        return VerifyFile(TPublicKey::Parse(keyLine), TSignature::Parse(signatureText), archive);
    }

    // Must stay the first member: key and archive are built from its path, and being destroyed
    // last it removes the folder after they are gone.
    TScratchFolder folder;
    TMinisignKey key{folder.Path()};
    const std::string archive = Path("update.zip");
    const std::string bytes = std::string(100000, 'z') + "PK\x05\x06 the end";
};

// Each test of this suite runs with both forms of signature minisign makes.
struct Form {
    std::string name;
    bool legacy;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in failure messages, so it
// has to stay in the namespace of Form.
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

class SignatureForm : public SignatureTest, public ::testing::WithParamInterface<Form> {
protected:
    // Signs the archive as it is on disk at the moment of the call, so a test that wants other
    // content signed must write it first.
    std::string Signed(const std::string& trustedComment) { return key.Sign(archive, trustedComment, GetParam().legacy); }
};

TEST_P(SignatureForm, AGoodSignatureGivesItsTrustedComment)
{
    const std::string text = Signed("version=1031 file:Kalmoor-Update.zip");
    // The form is read back from the signature text, which proves that the legacy flag really
    // produced the other kind.
    EXPECT_EQ(TSignature::Parse(text).Prehashed, !GetParam().legacy);
    EXPECT_EQ(Verify(key.PublicKey(), text), "version=1031 file:Kalmoor-Update.zip");
}

TEST_P(SignatureForm, AnotherKeyIsRefused)
{
    TScratchFolder otherFolder;
    const TMinisignKey other(otherFolder.Path());
    const std::string text = Signed("version=1031");
    EXPECT_THROW(Verify(other.PublicKey(), text), ESignatureError);

    // Another key posing under this key's id still fails on the signature itself.
    TPublicKey posing = TPublicKey::Parse(other.PublicKey());
    posing.KeyId = TPublicKey::Parse(key.PublicKey()).KeyId;
    EXPECT_THROW(VerifyFile(posing, TSignature::Parse(text), archive), ESignatureError);
}

TEST_P(SignatureForm, AnAlteredArchiveIsRefused)
{
    const std::string text = Signed("version=1031");
    // First, middle and last byte: offsets 0, 50006 and 100011 of 100012. Each round starts from a
    // fresh copy, so just one bit differs and the length stays the same.
    for (const size_t at : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
        std::string altered = bytes;
        altered[at] ^= 1;
        std::ofstream(archive, std::ios::binary) << altered;
        EXPECT_THROW(Verify(key.PublicKey(), text), ESignatureError) << "byte " << at << " altered";
    }
    // Opening the file truncates it, so the last alteration is gone and the extra byte is the sole
    // difference.
    std::ofstream(archive, std::ios::binary) << bytes << "x";
    EXPECT_THROW(Verify(key.PublicKey(), text), ESignatureError) << "a byte added";
}

TEST_P(SignatureForm, AnAlteredTrustedCommentIsRefused)
{
    const std::string text = Signed("version=1031");
    // Shows that the text is good before it is altered, so the refusals below come from the
    // replacement.
    ASSERT_EQ(Verify(key.PublicKey(), text), "version=1031");
    for (const std::string replacement : {"version=1032", "version=1031 ", "version=103"}) {
        std::string altered = text;
        // 12 is the length of "version=1031". The replacements change a digit, add a trailing
        // space, which trimming would hide, and drop the last character.
        altered.replace(altered.find("version=1031"), 12, replacement);
        EXPECT_THROW(Verify(key.PublicKey(), altered), ESignatureError) << replacement;
    }
}

// Game folders are named in the player's language.
TEST_P(SignatureForm, AnArchiveWhosePathIsNotAsciiIsRead)
{
    const std::string text = Signed("version=1031");
    // The signature covers the bytes and not the path, so the one made for the first archive must
    // hold for this copy.
    const std::string elsewhere = Path("Spiele/Kalmoor – Édition/update.zip");
    WriteFile(elsewhere, bytes);
    EXPECT_EQ(VerifyFile(TPublicKey::Parse(key.PublicKey()), TSignature::Parse(text), elsewhere), "version=1031");
}

// An archive whose digest was not taken as it arrived (a download that went
// on from a kept part) is read back whole, which for a game's archive takes
// seconds: a slow window still gets a tick meanwhile.
TEST_P(SignatureForm, ATickComesWhileTheArchiveIsReadBack)
{
    // Replaces the small archive with 4 MiB, so that reading takes long enough for ticks; it must
    // come before signing.
    WriteFile(archive, std::string(4 << 20, 'z'));
    const std::string text = Signed("version=1031");
    bool tickWhileRead = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Once set, the flag stays set, so ticks after the file is closed don't clear it. Asking
        // whether the file is open tells a tick during the read from one before or after.
        tickWhileRead = tickWhileRead || HeldOpen(archive);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // A zero interval fires whenever events are processed. The test runs no event loop itself, so
    // a tick can come only from within Verify.
    timer.start(0);

    EXPECT_EQ(Verify(key.PublicKey(), text), "version=1031");
    EXPECT_TRUE(tickWhileRead) << "no event was dispatched while the archive was read";
}

INSTANTIATE_TEST_SUITE_P(Forms, SignatureForm, ::testing::Values(Form{"Prehashed", false}, Form{"Legacy", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SignatureTest, TheDigestTakenWhileWritingStandsInForTheFile)
{
    // The default form signs a digest of the file, so a digest alone is enough to check it; a
    // legacy signature covers the content itself.
    const TSignature signature = TSignature::Parse(key.Sign(archive, "version=1031"));
    const TPublicKey publicKey = TPublicKey::Parse(key.PublicKey());
    TMemoryStream received;
    TDigestStream digesting(received);
    // 100012 bytes make 24 writes of 4096 and a last one of 1708, which std::min keeps within the
    // buffer.
    for (size_t at = 0; at < bytes.size(); at += 4096)
        digesting.Write(bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
    ASSERT_TRUE(digesting.Digest());
    EXPECT_EQ(*digesting.Digest(), DigestOfFile(archive));
    EXPECT_EQ(VerifyFile(publicKey, signature, archive, digesting.Digest()), "version=1031");

    // A digest of other bytes refuses the file even though the file itself is genuine.
    TFileDigest other;
    other.Update("other", 5);
    EXPECT_THROW(VerifyFile(publicKey, signature, archive, other.Value()), ESignatureError);
}

TEST_F(SignatureTest, LineEndsFromWindowsAreRead)
{
    std::string text = key.Sign(archive, "version=1031");
    // After the insertion the line feed sits at at + 1, so the search goes on from at + 2; from
    // any earlier it would find the same one again.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, "\r");
    EXPECT_EQ(Verify(key.PublicKey() + "\r\n", text), "version=1031");
}

// Each row breaks one line of a good signature file, or stands for the whole file.
constexpr size_t kWholeFile = SIZE_MAX;

struct Malformed {
    std::string what;
    // Counted from 0; kWholeFile makes the replacement the entire text.
    size_t line;
    std::string replacement;
};

void PrintTo(const Malformed& row, std::ostream* out) { *out << row.what; }

class MalformedSignature : public SignatureTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedSignature, IsRefused)
{
    const Malformed& row = GetParam();
    std::string text = row.replacement;
    if (row.line != kWholeFile) {
        std::vector<std::string> lines;
        std::istringstream in(key.Sign(archive, "version=1031"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 4u);
        lines.resize(std::max(lines.size(), row.line + 1));
        lines[row.line] = row.replacement;
        text.clear();
        for (const std::string& line : lines)
            text += line + "\n";
    }
    EXPECT_THROW(TSignature::Parse(text), ESignatureError);
}

// The UnknownAlgorithm row decodes to 74 zero bytes, the length of a real signature line, so its
// length can't be the cause of refusal. Garbage passes its length of 10 because the string would
// otherwise end at its leading null byte.
INSTANTIATE_TEST_SUITE_P(Files, MalformedSignature, ::testing::Values(
    Malformed{"NoUntrustedComment", 0, "signature from minisign secret key"},
    Malformed{"NotBase64", 1, "RUT!!!!"},
    Malformed{"SignatureTooShort", 1, "RUTkQa4zrXX6EA=="},
    Malformed{"UnknownAlgorithm", 1, std::string(99, 'A') + "="},
    Malformed{"NoTrustedComment", 2, "version=1031"},
    Malformed{"GlobalSignatureTooShort", 3, "AAAA"},
    Malformed{"GlobalSignatureNotBase64", 3, "#"},
    Malformed{"LineMissing", 3, ""},
    Malformed{"ExtraLine", 4, "extra line"},
    Malformed{"Empty", kWholeFile, ""},
    Malformed{"BlankLines", kWholeFile, "\n\n\n\n"},
    Malformed{"Garbage", kWholeFile, std::string("\0\xff\x01garbage", 10)}),
    [](const auto& info) { return info.param.what; });

// Each row spoils a good public key line; the signature's own line poses as one.
struct MalformedKey {
    std::string what;
    // A plain function pointer, so the lambdas in the rows can't capture; what they need comes in
    // as arguments.
    std::string (*Spoil)(const std::string& good, const std::string& signatureLine);
};

void PrintTo(const MalformedKey& row, std::ostream* out) { *out << row.what; }

class MalformedPublicKey : public SignatureTest, public ::testing::WithParamInterface<MalformedKey> {};

TEST_P(MalformedPublicKey, IsRefused)
{
    const std::string good = key.PublicKey();
    ASSERT_NO_THROW(TPublicKey::Parse(good));
    std::istringstream in(key.Sign(archive, "version=1031"));
    std::string signatureLine;
    std::getline(in, signatureLine);
    // The second read overwrites the untrusted comment with the signature line below it.
    std::getline(in, signatureLine);
    const std::string line = GetParam().Spoil(good, signatureLine);
    EXPECT_THROW(TPublicKey::Parse(line), ESignatureError) << line;
}

// Shortened and Lengthened change the key by four characters, one whole base64 group, so the text
// still decodes and only its length is wrong. NotBase64 keeps the 56 characters of a real key
// line.
INSTANTIATE_TEST_SUITE_P(Keys, MalformedPublicKey, ::testing::Values(
    MalformedKey{"Empty", [](const std::string&, const std::string&) { return std::string(); }},
    MalformedKey{"Shortened", [](const std::string& good, const std::string&) { return good.substr(0, good.size() - 4); }},
    MalformedKey{"Lengthened", [](const std::string& good, const std::string&) { return good + "AAAA"; }},
    MalformedKey{"WithItsComment",
                 [](const std::string& good, const std::string&) {
                     return "untrusted comment: minisign public key\n" + good;
                 }},
    MalformedKey{"ASignatureLine", [](const std::string&, const std::string& signatureLine) { return signatureLine; }},
    MalformedKey{"NotBase64", [](const std::string&, const std::string&) { return "RW" + std::string(54, '!'); }},
    MalformedKey{"UnknownAlgorithm", [](const std::string& good, const std::string&) { return "xW" + good.substr(2); }}),
    [](const auto& info) { return info.param.what; });

TEST_F(SignatureTest, AFileThatIsGoneIsAnError)
{
    const std::string text = key.Sign(archive, "version=1031");
    std::remove(archive.c_str());
    EXPECT_THROW(Verify(key.PublicKey(), text), ESignatureError);
}

TEST(DigestStream, StartsAgainWhenEmptiedAndGivesNoDigestForAnyOtherOrder)
{
    TMemoryStream received;
    TDigestStream digesting(received);
    digesting.Write("redirect body", 13);
    // Emptying the stream and going back to the start drops the 13 bytes already digested, so they
    // must not count in the digest below.
    digesting.SetSize(0);
    digesting.Seek(0);
    digesting.SetSize(6); // the declared length, set before the body
    digesting.Write("abc", 3);
    EXPECT_FALSE(digesting.Digest()) << "three of six bytes arrived";
    digesting.Write("def", 3);
    TFileDigest expected;
    expected.Update("abcdef", 6);
    ASSERT_TRUE(digesting.Digest());
    EXPECT_EQ(*digesting.Digest(), expected.Value());
    EXPECT_EQ(received.Bytes(), "abcdef");

    // The stream still holds six bytes after this, so its size alone can't show that the digest no
    // longer matches the content.
    digesting.Seek(2);
    digesting.Write("X", 1);
    EXPECT_FALSE(digesting.Digest()) << "a byte was written over";
}

} // namespace
