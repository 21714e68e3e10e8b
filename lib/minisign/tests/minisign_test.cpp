/*
 * Tests minisign parsing and verification against real keys and signatures made by the minisign
 * tool, plus fixed key and signature lines for the parsing cases. The fixture creates two key
 * pairs in a per-process temporary directory before each test and removes it afterwards; sign
 * writes and signs one shared data file. Expected errors are compared as whole strings through
 * error_of.
 */
#include "minisign/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "minisign/testing.h"

namespace {

namespace fs = std::filesystem;
using minisign::testing::encode_base64;

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  // "(no error)" stands in for success so that a mismatch still prints readable text.
  return result ? "(no error)" : result.error();
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs in separate directories; remove_all clears what an
    // earlier run with the same id left.
    dir_ = fs::temp_directory_path() / ("minisign-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    auto keys = minisign::testing::generate_key_pair(dir_ / "a");
    // An ASSERT failing in SetUp skips the test body.
    ASSERT_TRUE(keys) << keys.error();
    keys_ = *keys;
    auto other = minisign::testing::generate_key_pair(dir_ / "b");
    ASSERT_TRUE(other) << other.error();
    other_ = *other;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // On failure it records a failed expectation and returns an empty string, which from_base64 then
  // rejects as a file with no lines.
  std::string sign(std::string_view data, bool legacy, const minisign::testing::KeyPair& keys) {
    // Each call reuses dir_/"data", so each signature replaces the previous one's files.
    auto signature = minisign::testing::sign_data(keys, dir_ / "data", data, legacy);
    EXPECT_TRUE(signature) << signature.error();
    return signature.value_or("");
  }

  fs::path dir_;
  minisign::testing::KeyPair keys_;
  minisign::testing::KeyPair other_;
};

TEST_F(MinisignTest, VerifiesBothAlgorithmsAndRejectsTamperedData) {
  const std::string data = "release archive bytes\n" + std::string(100000, 'x');
  auto key = minisign::PublicKey::from_base64(keys_.public_key_base64);
  ASSERT_TRUE(key) << key.error();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    auto signature = minisign::Signature::from_base64(sign(data, legacy, keys_));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->algorithm,
              legacy ? minisign::Signature::Algorithm::Legacy : minisign::Signature::Algorithm::Prehashed);
    EXPECT_TRUE(minisign::verify(*key, *signature, data));

    std::string tampered = data;
    // Flipping the low bit of a single byte is enough to fail both the legacy and the pre-hashed
    // check.
    tampered[5] ^= 1;
    EXPECT_EQ(error_of(minisign::verify(*key, *signature, tampered)), minisign::kVerificationFailedMessage);

    // The trusted comment is covered by the global signature.
    auto altered = *signature;
    // One added space leaves the data check passing and fails only the global signature.
    altered.trusted_comment += " ";
    EXPECT_EQ(error_of(minisign::verify(*key, altered, data)), minisign::kVerificationFailedMessage);
  }
}

TEST_F(MinisignTest, KeyIdIsComparedBeforeAnySignature) {
  auto other_key = minisign::PublicKey::from_base64(other_.public_key_base64);
  ASSERT_TRUE(other_key);
  auto signature = minisign::Signature::from_base64(sign("data", false, keys_));
  ASSERT_TRUE(signature);
  // The other pair's key has a different id, so the id check fails before any signature is looked
  // at.
  EXPECT_EQ(error_of(minisign::verify(*other_key, *signature, "data")), minisign::kDifferentKeyMessage);

  // Same key id, wrong key bytes: the id matches, so the signature check fails instead.
  auto key = minisign::PublicKey::from_base64(keys_.public_key_base64);
  ASSERT_TRUE(key);
  // A copy of the other key given the first pair's id gets past the id check, so the Ed25519 check
  // is what rejects it.
  auto forged = *other_key;
  forged.key_id = key->key_id;
  EXPECT_EQ(error_of(minisign::verify(forged, *signature, "data")), minisign::kVerificationFailedMessage);
}

TEST(MinisignParse, MalformedFilesAreInvalidEncoding) {
  // Fixed lines that parse on their own; the cases below break files made from them in one way
  // each.
  const std::string key_line = "RWS6kz3CAkjlrIDZUAWXPlmtOMYHJGoiQvagPdpKl96lTFeV7jI2fIFE";
  EXPECT_TRUE(minisign::PublicKey::parse("untrusted comment: k\n" + key_line + "\n"));
  const std::string signature_line =
      "RUS6kz3CAkjlrJb9OzKKN04e0sNtljW1Lj3eaIba0NTAhZ/TrIcW8jR/fMOakXX9kmiTqb17Do0oOXai8QO1cpknWXRlNsH5HwM=";
  const std::string global_line =
      "Q22qmUiXqnZnrjKH3+gzJNxgFONnLN964C9S+UvfUI7D4sG17GRdXMeuCft5W0ZvS6mqdI911EQ04vuNKWecDw==";
  const std::string good_signature =
      "untrusted comment: u\n" + signature_line + "\ntrusted comment: tc\n" + global_line + "\n";
  ASSERT_TRUE(minisign::Signature::parse(good_signature));

  // Key cases: no lines, one line, a wrong comment prefix, a key line too short to give 42 bytes,
  // an unknown tag, and a third line.
  for (const std::string& text : std::vector<std::string>{
           "",
           "untrusted comment: k\n",
           "comment: k\n" + key_line + "\n",
           "untrusted comment: k\n" + key_line.substr(0, 40) + "\n",                      // too short
           "untrusted comment: k\n" + encode_base64("Ee" + std::string(40, 'k')) + "\n",  // another algorithm
           "untrusted comment: k\n" + key_line + "\nextra\n",
       }) {
    EXPECT_EQ(error_of(minisign::PublicKey::parse(text)), minisign::kInvalidEncodingMessage) << text;
  }
  // Signature cases: the global line dropped, a wrong trusted prefix, a global line cut by 4
  // symbols to 61 bytes, a "!" in the signature line, and an unknown tag.
  for (const std::string& text : std::vector<std::string>{
           good_signature.substr(0, good_signature.size() - global_line.size() - 1),
           "untrusted comment: u\n" + signature_line + "\ncomment: tc\n" + global_line + "\n",
           "untrusted comment: u\n" + signature_line + "\ntrusted comment: tc\n" + global_line.substr(4) + "\n",
           "untrusted comment: u\nRUS!" + signature_line.substr(4) + "\ntrusted comment: tc\n" + global_line + "\n",
           // An algorithm id other than "Ed" and "ED".
           "untrusted comment: u\n" + encode_base64("EE" + std::string(72, 'a')) + "\ntrusted comment: tc\n" +
               global_line + "\n",
       }) {
    EXPECT_EQ(error_of(minisign::Signature::parse(text)), minisign::kInvalidEncodingMessage) << text;
  }
}

TEST(MinisignParse, OuterBase64AndUtf8Errors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // from_base64 passes the outer decoder's message through unchanged, so both calls expect the
  // same text.
  for (const Case& c :
       {Case{"ab!d", "Invalid symbol !, offset 2."}, Case{"abcde", "Invalid input length"},
        Case{"ab=d", "Invalid padding at symbol =, offset 2."}, Case{"abc==", "Invalid padding"},
        Case{"ab\ncd", "Invalid symbol 0x0a, offset 2."}, Case{"QR==", "Invalid last symbol R, offset 1."}}) {
    EXPECT_EQ(error_of(minisign::decode_base64(c.text)), c.message) << c.text;
    EXPECT_EQ(error_of(minisign::Signature::from_base64(c.text)), c.message) << c.text;
  }
  EXPECT_EQ(minisign::decode_base64("aGk=").value(), "hi");
  // Unpadded input decodes the same as padded.
  EXPECT_EQ(minisign::decode_base64("aGk").value(), "hi");

  // Bytes 0xff and 0xfe never occur in UTF-8, so the outer base64 decodes but the text is rejected
  // before any parsing.
  const std::string not_utf8 = encode_base64("untrusted comment: \xff\xfe\n");
  EXPECT_EQ(error_of(minisign::Signature::from_base64(not_utf8)),
            "Invalid UTF-8 in the signature `" + not_utf8 + "`: it must be valid base64 of a minisign signature file");
  // Well-formed base64 of well-formed UTF-8 that is not a signature file.
  EXPECT_EQ(error_of(minisign::Signature::from_base64(encode_base64("hello"))), minisign::kInvalidEncodingMessage);
}

}  // namespace
