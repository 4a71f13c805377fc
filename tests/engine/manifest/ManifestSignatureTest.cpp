/*
 * Checks the reading of minisign key files, the verification of a manifest against its detached
 * signature, and the gathering of keys from built-in texts and a file on disk. Key text goes
 * through ReadKeyFile into a list of keys, and ManifestSignature::Check takes that list with the
 * message and the signature text and returns a verdict with a validity, a key id and a failure
 * text. Fixed samples from the real tool tie the format down, while TestSigner makes the
 * signatures that the case table then damages. The last tests cover when TrustedKeys demands a
 * signature at all, which depends on the sources given and not on how many keys could be read.
 */
#include "engine/manifest/ManifestSignature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/manifest/MinisignKey.h"
#include "engine/manifest/TrustedKeys.h"
#include "tests/engine/manifest/TestSigner.h"

namespace updater {

namespace {

// Made by minisign 0.11 itself (`minisign -G -W`, then `minisign -S` and
// `minisign -S -l` of a file holding kMinisignMessage): the format as the
// real tool writes it, not as our stand-in signer does.
const std::string kMinisignKeyFile =
    "untrusted comment: minisign public key C1D5FCFFF81D3011\n"
    "RWQRMB34//zVwU+I/6W4fesrbJyCZiCVxSKFjV0nZsWOQGRZXGrwdqvu\n";
// The line end belongs to the signed bytes; the same text without it is used below as a message
// that must fail.
const std::string kMinisignMessage = "<manifest/>\n";
// The four lines are an untrusted comment, the signature of the message, a trusted comment, and a
// second signature that covers the trusted comment. In the prehashed form the message's hash is
// signed; in the legacy form below, the message itself.
const std::string kMinisignPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQRMB34//zVwaRv+/1hEL0SHMGjW9UMjWgjA2g5o/KyjAgkjaWsPdj76acoCnpy+3kl1ZEWnr6A1NUFJkxw8LT91j/bwxUKlww=\n"
    "trusted comment: timestamp:1797411931\tfile:m.xml\thashed\n"
    "0HQdBglgp7HcoTye+xn/s/OH5OWLm0cd18rhCzO7J/7ZOkjhDhZzNK8J29LJQGF9b5ButirzwIGkDJ3P2V7NAw==\n";
const std::string kMinisignLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQRMB34//zVwRzaISe/9BWEG5v31MKO++4miyZrPuQKg+hoeHMOvilTnPxCjtwQBiPU08oLc57jMWWhLBpSnQjzx/udyt1ckgw=\n"
    "trusted comment: timestamp:1797411932\tfile:m.xml\n"
    "U5MVSExj4LDI64x1hNEzEXhjX03/9SUPFsd3cb+IYUCvDH+1gyzLMFJDKeJRH7UPEKuSDaXOo3yRsmRYKzjTCA==\n";

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. After a failed read the test therefore runs on, and callers that
// index the list assert its size first.
std::vector<MinisignKey> KeysOf(const std::string& keyFile) {
  std::vector<MinisignKey> keys;
  std::string error;
  EXPECT_TRUE(ReadKeyFile(keyFile, &keys, &error)) << error;
  return keys;
}

TEST(MinisignKeyTest, AKeyWrittenByMinisignIsReadWithTheIdMinisignPrints) {
  const std::vector<MinisignKey> keys = KeysOf(kMinisignKeyFile);
  ASSERT_EQ(keys.size(), 1u);
  // The same sixteen digits stand in the comment line of kMinisignKeyFile.
  EXPECT_EQ(KeyIdText(keys[0].id), "C1D5FCFFF81D3011");
}

TEST(MinisignKeyTest, AFileWithTwoKeysGivesBoth) {
  const TestSigner oldKey(0x01), newKey(0x02);
  // The extra Windows line end between the two keys must neither end the reading nor count as
  // damage, and the keys come back in the order of the file.
  const std::vector<MinisignKey> keys = KeysOf(oldKey.PublicKeyFile() + "\r\n" + newKey.PublicKeyFile());
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(KeyIdText(keys[0].id), oldKey.IdText());
  EXPECT_EQ(KeyIdText(keys[1].id), newKey.IdText());
}

TEST(MinisignKeyTest, ADamagedKeyFileGivesNoKeyAtAll) {
  const TestSigner signer;
  const std::string line = signer.PublicKeyLine();
  // One bad line spoils the whole file: an intact key followed by "garbage" gives no key either.
  // Some rows are still plausible base64 of the wrong length: a minisign key is 42 bytes in 56
  // characters, so cutting four characters leaves 39 bytes and adding "AAAA" makes 45.
  for (const std::string& text :
       {std::string(), std::string("untrusted comment: nothing else\n"), line.substr(0, line.size() - 4), line + "AAAA",
        "RW" + line.substr(2, 10), signer.PublicKeyFile() + "garbage\n",
        // A signature line where a key belongs: base64, but of 74 bytes.
        kMinisignPrehashed.substr(kMinisignPrehashed.find('\n') + 1, 100),
        // "Ed" changed to "Ex".
        std::string("RXg") + line.substr(3)}) {
    SCOPED_TRACE(text);
    std::vector<MinisignKey> keys;
    std::string error;
    EXPECT_FALSE(ReadKeyFile(text, &keys, &error));
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(error.empty());
  }
}

TEST(ManifestSignatureTest, SignaturesMadeByMinisignVerifyPrehashedAndLegacy) {
  const std::vector<MinisignKey> keys = KeysOf(kMinisignKeyFile);
  for (const std::string& signature : {kMinisignPrehashed, kMinisignLegacy}) {
    const auto verdict = ManifestSignature::Check(kMinisignMessage, signature, keys);
    EXPECT_TRUE(verdict.valid) << verdict.failure.In(Language::English);
    EXPECT_EQ(verdict.keyId, "C1D5FCFFF81D3011");
    // Only the final line end is missing, and that one byte has to be enough to fail both forms.
    EXPECT_FALSE(ManifestSignature::Check("<manifest/>", signature, keys).valid);
  }
  std::string error;
  // The algorithm is known from the signature text alone, before a key or a message comes into
  // play.
  EXPECT_EQ(ManifestSignature::Parse(kMinisignLegacy, &error)->algorithm(), ManifestSignature::Algorithm::Legacy);
  EXPECT_EQ(ManifestSignature::Parse(kMinisignPrehashed, &error)->algorithm(), ManifestSignature::Algorithm::Prehashed);
}

// One way a signature file or what it signs can go wrong, and the reason given.
struct SignatureCase {
  const char* name;
  // Edits both texts in place after signing, so whatever it changes no longer agrees with what was
  // signed.
  std::function<void(std::string& message, std::string& signature)> damage;
  bool valid;
  // Valid cases leave this empty: an empty string is found at position 0 of any text, so the
  // search for the reason passes whatever the failure text holds.
  const char* reasonPart;  // a part of the failure text
};

class SignatureCaseTest : public testing::TestWithParam<SignatureCase> {};

// Counts lines from 0 and keeps the line's own line end: on "a\nb\n" with index 1, begin is 2 and
// just the "b" is replaced. The line must exist, because a search that finds no further line end
// gives npos, and npos + 1 is 0, the first line again. A last line without a line end is replaced
// up to the end of the text.
void ReplaceLine(std::string& text, std::size_t index, const std::string& line) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < index; ++i) begin = text.find('\n', begin) + 1;
  text.replace(begin, text.find('\n', begin) - begin, line);
}

// Finds the line as ReplaceLine does and returns it without its line end, so the result can be
// handed straight back to ReplaceLine.
std::string LineOf(const std::string& text, std::size_t index) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < index; ++i) begin = text.find('\n', begin) + 1;
  return text.substr(begin, text.find('\n', begin) - begin);
}

TEST_P(SignatureCaseTest, OnlyAnIntactSignatureByATrustedKeyIsValid) {
  const TestSigner trusted(0x11);
  for (const bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    // Has to be longer than 20 bytes for the case that changes byte 20. That byte is the '>'
    // closing the XML declaration, and flipping its lowest bit turns it into '?'.
    std::string message = "<?xml version=\"1.0\"?><manifest release=\"7\"><filelist/></manifest>\n";
    std::string signature = trusted.Sign(message, prehashed);
    // Must come after signing and before the check; damage done earlier would simply be signed
    // along with the rest.
    GetParam().damage(message, signature);
    const auto verdict = ManifestSignature::Check(message, signature, KeysOf(trusted.PublicKeyFile()));
    const std::string failure = verdict.failure.In(Language::English);
    EXPECT_EQ(verdict.valid, GetParam().valid) << failure;
    EXPECT_NE(failure.find(GetParam().reasonPart), std::string::npos) << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignatureCaseTest,
    testing::Values(
        SignatureCase{"Intact", [](std::string&, std::string&) {}, true, ""},
        SignatureCase{"WindowsLineEnds",
                      [](std::string&, std::string& signature) {
                        std::string crlf;
                        // Carriage returns are put before all four line ends, including the one
                        // after the trusted comment, so the reader has to drop them before it
                        // verifies that comment.
                        for (const char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                        signature = crlf;
                      },
                      true, ""},
        SignatureCase{"WithoutTheLastLineEnd", [](std::string&, std::string& signature) { signature.pop_back(); }, true,
                      ""},
        SignatureCase{"OneByteOfTheManifestChanged", [](std::string& message, std::string&) { message[20] ^= 1; },
                      false, "does not match the manifest"},
        SignatureCase{"ManifestCutShort", [](std::string& message, std::string&) { message.pop_back(); }, false,
                      "does not match the manifest"},
        SignatureCase{"SignedByAnotherKey",
                      [](std::string& message, std::string& signature) { signature = TestSigner(0x22).Sign(message); },
                      false, "which is not trusted"},
        SignatureCase{"TrustedCommentChanged",
                      [](std::string&, std::string& signature) {
                        // The manifest and its own signature stay intact here. Only the second
                        // signature, which covers the trusted comment, can notice the change, and
                        // the reason has to say so.
                        ReplaceLine(signature, 2, "trusted comment: timestamp:1800000000\tfile:update.xml");
                      },
                      false, "trusted comment's signature by key A011111111111111"},
        SignatureCase{"SignatureLineOfAnotherFile",
                      [](std::string& message, std::string& signature) {
                        // The line is a genuine signature by the same key, but of a message one
                        // space longer. The key id is therefore found, and the failure has to come
                        // from the mismatch and not from an unknown key.
                        ReplaceLine(signature, 1, LineOf(TestSigner(0x11).Sign(message + " "), 1));
                      },
                      false, "does not match"},
        SignatureCase{
            "TruncatedAfterTheSignatureLine",
            [](std::string&, std::string& signature) { signature.resize(signature.find("\ntrusted comment:") + 1); },
            false, "damaged: the trusted comment line is missing"},
        SignatureCase{"TruncatedInsideTheGlobalSignature",
                      [](std::string&, std::string& signature) { signature.resize(signature.size() - 20); }, false,
                      "damaged"},
        SignatureCase{"Empty", [](std::string&, std::string& signature) { signature.clear(); }, false, "damaged"},
        SignatureCase{
            "Garbage",
            [](std::string&, std::string& signature) { signature = "<html><body>404 Not Found</body></html>\n"; },
            false, "damaged: the first line is not an untrusted comment"},
        SignatureCase{"SignatureLineNotBase64",
                      [](std::string&, std::string& signature) { ReplaceLine(signature, 1, "RUQ!!!!"); }, false,
                      "damaged"},
        SignatureCase{"UnknownAlgorithm",
                      [](std::string&, std::string& signature) {
                        // Only the first base64 character changes, so the line keeps its length
                        // and stays decodable. The refusal then comes from the algorithm check and
                        // not from the decoding.
                        std::string line = LineOf(signature, 1);
                        line[0] = 'U';  // the first byte is no longer 'E'
                        ReplaceLine(signature, 1, line);
                      },
                      false, "damaged: unknown signature algorithm"},
        SignatureCase{"TextAfterTheEnd", [](std::string&, std::string& signature) { signature += "more\n"; }, false,
                      "damaged"}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

TEST(TrustedKeysTest, NoSourceRequiresNothing) {
  // A key file that does not exist is the normal state of an installation without one: it is not
  // reported as a problem and does not make signatures required.
  const TrustedKeys keys = TrustedKeys::FromSources({}, "/nonexistent/update.pub");
  EXPECT_FALSE(keys.required());
  EXPECT_TRUE(keys.keys().empty());
  EXPECT_TRUE(keys.problems().empty());
}

TEST(TrustedKeysTest, BuiltInFilesAndTheProgramsFileAddTheirKeys) {
  const TestSigner builtIn(0x01), shipped(0x02);
  const std::string path = testing::TempDir() + "/trusted-keys-update.pub";
  {
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(shipped.PublicKeyFile().c_str(), file);
    std::fclose(file);
  }
  const std::string builtInText = builtIn.PublicKeyFile();
  const TrustedKeys keys = TrustedKeys::FromSources({builtInText}, path);
  // The file is gone before the keys are looked at, so they must have been read during FromSources
  // and not on demand.
  std::remove(path.c_str());
  EXPECT_TRUE(keys.required());
  ASSERT_EQ(keys.keys().size(), 2u);
  // Built-in keys come before those from the file, in the order the sources are given.
  EXPECT_EQ(KeyIdText(keys.keys()[0].id), builtIn.IdText());
  EXPECT_EQ(KeyIdText(keys.keys()[1].id), shipped.IdText());
}

// The counterpart to NoSourceRequiresNothing: the key list is empty in both, but here a source was
// given. If required() followed the number of keys, a damaged key file would quietly turn
// signature checking off.
TEST(TrustedKeysTest, ADamagedSourceStillRequiresSignatures) {
  const TrustedKeys keys = TrustedKeys::FromSources({"not a key"}, "");
  EXPECT_TRUE(keys.required());
  EXPECT_TRUE(keys.keys().empty());
  ASSERT_EQ(keys.problems().size(), 1u);
  const std::string problem = keys.problems()[0].In(Language::English);
  // Built-in sources are numbered from 1 in the message, so the source at index 0 is called file
  // 1; the text in the default language below carries the same number.
  EXPECT_NE(problem.find("built-in key file 1 is damaged"), std::string::npos) << problem;
  EXPECT_NE(keys.problems()[0].In(kDefaultLanguage).find("受信任的密钥文件内置密钥文件1 已损坏"), std::string::npos)
      << keys.problems()[0].In(kDefaultLanguage);
}

}  // namespace

}  // namespace updater
