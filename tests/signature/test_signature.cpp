#include "platform/signature/DigestStream.h"
#include "platform/signature/Signature.h"
#include "tests/signature/Minisign.h"
#include "tests/support/Snapshot.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>


#include <cstdio>
#include <fstream>
#include <sstream>

using namespace platform;
using testsupport::TMinisignKey;

namespace {

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(archive, std::ios::binary) << bytes;
    }

    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }
    std::string Verify(const std::string& keyLine, const std::string& signatureText) const
    {
        return VerifyFile(TPublicKey::Parse(keyLine), TSignature::Parse(signatureText), archive);
    }

    TScratchFolder folder;
    TMinisignKey key{folder.Path()};
    const std::string archive = Path("update.zip");
    const std::string bytes = std::string(100000, 'z') + "PK\x05\x06 the end";
};

struct Form {
    const char* name;
    bool legacy;
};
const Form kForms[] = {{"prehashed", false}, {"legacy", true}};

TEST_F(SignatureTest, AGoodSignatureGivesItsTrustedComment)
{
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string text = key.Sign(archive, "version=1031 file:Kalmoor-Update.zip", form.legacy);
        EXPECT_EQ(TSignature::Parse(text).Prehashed, !form.legacy);
        EXPECT_EQ(Verify(key.PublicKey(), text), "version=1031 file:Kalmoor-Update.zip");
    }
}

TEST_F(SignatureTest, TheDigestTakenWhileWritingStandsInForTheFile)
{
    const TSignature signature = TSignature::Parse(key.Sign(archive, "version=1031"));
    const TPublicKey publicKey = TPublicKey::Parse(key.PublicKey());
    TMemoryStream received;
    TDigestStream digesting(received);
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

TEST_F(SignatureTest, AnotherKeyIsRefused)
{
    TScratchFolder otherFolder;
    const TMinisignKey other(otherFolder.Path());
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string text = key.Sign(archive, "version=1031", form.legacy);
        EXPECT_THROW(Verify(other.PublicKey(), text), ESignatureError);

        // Another key posing under this key's id still fails on the signature itself.
        TPublicKey posing = TPublicKey::Parse(other.PublicKey());
        posing.KeyId = TPublicKey::Parse(key.PublicKey()).KeyId;
        EXPECT_THROW(VerifyFile(posing, TSignature::Parse(text), archive), ESignatureError);
    }
}

TEST_F(SignatureTest, AnAlteredArchiveIsRefused)
{
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string text = key.Sign(archive, "version=1031", form.legacy);
        for (const size_t at : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
            std::string altered = bytes;
            altered[at] ^= 1;
            std::ofstream(archive, std::ios::binary) << altered;
            EXPECT_THROW(Verify(key.PublicKey(), text), ESignatureError) << at;
        }
        std::ofstream(archive, std::ios::binary) << bytes << "x";
        EXPECT_THROW(Verify(key.PublicKey(), text), ESignatureError);
        std::ofstream(archive, std::ios::binary) << bytes;
    }
}

TEST_F(SignatureTest, AnAlteredTrustedCommentIsRefused)
{
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string text = key.Sign(archive, "version=1031", form.legacy);
        ASSERT_EQ(Verify(key.PublicKey(), text), "version=1031");
        for (const std::string replacement : {"version=1032", "version=1031 ", "version=103"}) {
            std::string altered = text;
            altered.replace(altered.find("version=1031"), 12, replacement);
            EXPECT_THROW(Verify(key.PublicKey(), altered), ESignatureError) << replacement;
        }
    }
}

TEST_F(SignatureTest, LineEndsFromWindowsAreRead)
{
    std::string text = key.Sign(archive, "version=1031");
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, "\r");
    EXPECT_EQ(Verify(key.PublicKey() + "\r\n", text), "version=1031");
}

// Each row breaks one line of a good signature file.
struct Malformed {
    const char* what;
    size_t line;
    std::string replacement;
};

TEST_F(SignatureTest, MalformedSignatureFilesAreRefused)
{
    const std::string good = key.Sign(archive, "version=1031");
    const Malformed rows[] = {
        {"no untrusted comment", 0, "signature from minisign secret key"},
        {"not base64", 1, "RUT!!!!"},
        {"signature too short", 1, "RUTkQa4zrXX6EA=="},
        {"unknown algorithm", 1, std::string(99, 'A') + "="},
        {"no trusted comment", 2, "version=1031"},
        {"global signature too short", 3, "AAAA"},
        {"global signature not base64", 3, "#"},
        {"line missing", 3, ""},
    };
    std::vector<std::string> lines;
    std::istringstream in(good);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);

    for (const Malformed& row : rows) {
        std::vector<std::string> broken = lines;
        broken[row.line] = row.replacement;
        std::string text;
        for (const std::string& line : broken)
            text += line + "\n";
        EXPECT_THROW(TSignature::Parse(text), ESignatureError) << row.what;
    }
    for (const std::string& text : {std::string(), std::string("\n\n\n\n"), good + "extra line\n",
                                   std::string("\0\xff\x01garbage", 10)})
        EXPECT_THROW(TSignature::Parse(text), ESignatureError);
}

TEST_F(SignatureTest, MalformedPublicKeysAreRefused)
{
    const std::string good = key.PublicKey();
    ASSERT_NO_THROW(TPublicKey::Parse(good));
    const std::string signatureLine = [&] {
        std::istringstream in(key.Sign(archive, "version=1031"));
        std::string line;
        std::getline(in, line);
        std::getline(in, line);
        return line;
    }();
    for (const std::string& line : {std::string(), good.substr(0, good.size() - 4), good + "AAAA",
                                   "untrusted comment: minisign public key\n" + good, signatureLine,
                                   std::string("RW") + std::string(54, '!'), "xW" + good.substr(2)})
        EXPECT_THROW(TPublicKey::Parse(line), ESignatureError) << line;
}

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

    digesting.Seek(2);
    digesting.Write("X", 1);
    EXPECT_FALSE(digesting.Digest()) << "a byte was written over";
}

} // namespace
