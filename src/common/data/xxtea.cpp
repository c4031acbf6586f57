/*
 * Implements the XXTEA block cipher over little-endian 32-bit words. XxteaEncrypt appends the
 * plaintext length as an extra word, so even a one-byte input gives two words, enough to encrypt.
 * XxteaDecrypt uses that word to trim the result and to reject input that does not decrypt to a
 * plausible length. The key is the first 16 bytes of a text, zero-filled when shorter.
 */
#include "common/data/xxtea.h"

#include <cstddef>
#include <vector>

namespace config_table {

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9;

std::uint32_t LoadWord(std::string_view bytes, std::size_t offset) {
  std::uint32_t word = 0;
  // Bytes past the end read as zero, so a trailing partial word is zero-padded.
  for (std::size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) {
    word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return word;
}

std::vector<std::uint32_t> ToWords(std::string_view bytes) {
  std::vector<std::uint32_t> words((bytes.size() + 3) / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = LoadWord(bytes, i * 4);
  return words;
}

std::string ToBytes(const std::vector<std::uint32_t>& words, std::size_t size) {
  std::string bytes(size, '\0');
  // Bytes are taken from each word lowest first, mirroring LoadWord.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
  return bytes;
}

std::uint32_t Mix(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::size_t p, std::uint32_t e,
                  const XxteaKey& key) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

void EncryptWords(std::vector<std::uint32_t>& v, const XxteaKey& key) {
  const std::size_t n = v.size();
  // Fewer than two words are left as they are; the appended length word means XxteaEncrypt always
  // passes at least two.
  if (n < 2) return;
  // Fewer words get more rounds: 3 words give 6 + 17 = 23.
  std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
  std::uint32_t sum = 0;
  std::uint32_t z = v[n - 1];
  while (rounds-- > 0) {
    sum += kDelta;
    const std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = 0; p < n; ++p) {
      // The neighbours wrap around, so the last word mixes with the first.
      const std::uint32_t y = v[(p + 1) % n];
      v[p] += Mix(sum, y, z, p, e, key);
      z = v[p];
    }
  }
}

void DecryptWords(std::vector<std::uint32_t>& v, const XxteaKey& key) {
  const std::size_t n = v.size();
  if (n < 2) return;
  std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
  // Starts from the sum reached after the last encryption round and undoes the rounds in reverse
  // order, last word first.
  std::uint32_t sum = rounds * kDelta;
  std::uint32_t y = v[0];
  while (rounds-- > 0) {
    const std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = n; p-- > 0;) {
      const std::uint32_t z = v[(p + n - 1) % n];
      v[p] -= Mix(sum, y, z, p, e, key);
      y = v[p];
    }
    sum -= kDelta;
  }
}

}  // namespace

XxteaKey XxteaKeyFrom(std::string_view text) {
  const std::string_view first = text.substr(0, 16);
  // An id shorter than 16 bytes leaves the rest of the key zero; bytes after the 16th are ignored.
  return {LoadWord(first, 0), LoadWord(first, 4), LoadWord(first, 8), LoadWord(first, 12)};
}

std::string XxteaEncrypt(std::string_view data, const XxteaKey& key) {
  // Empty input gives empty output, which XxteaDecrypt maps back to an empty string.
  if (data.empty()) return {};
  std::vector<std::uint32_t> words = ToWords(data);
  // A 5-byte input becomes 2 data words plus this length word, 12 bytes of ciphertext.
  words.push_back(static_cast<std::uint32_t>(data.size()));
  EncryptWords(words, key);
  return ToBytes(words, words.size() * 4);
}

std::optional<std::string> XxteaDecrypt(std::string_view data, const XxteaKey& key) {
  if (data.empty()) return std::string();
  // Anything shorter than two whole words cannot be output of XxteaEncrypt.
  if (data.size() % 4 != 0 || data.size() < 8) return std::nullopt;
  std::vector<std::uint32_t> words = ToWords(data);
  DecryptWords(words, key);
  const std::size_t capacity = (words.size() - 1) * 4;
  const std::uint32_t length = words.back();
  // The length word must name a size that fills the last data word at least partly.
  if (length > capacity || length + 3 < capacity) return std::nullopt;
  return ToBytes(words, length);
}

}  // namespace config_table
