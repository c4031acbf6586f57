#pragma once
// Digests of the engine's hash types (MD5, CRC-32, SHA-1, SHA-256) as lower-case
// hexadecimal text. The one place the project computes them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veraz {

// A digest fed piece by piece.
class Hasher {
 public:
  // Empty (valid() false) for an unknown hash_type.
  explicit Hasher(int32_t hash_type);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  bool valid() const;
  bool Update(std::string_view bytes);
  // The digest of everything fed so far; nullopt when invalid or failed.
  std::optional<std::string> Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of a whole file, read in 1024-byte blocks (buffered). Gives up as soon as
// `stop_requested` returns true; also fails for an unknown hash_type or an unreadable file.
std::optional<std::string> FileDigest(const std::filesystem::path& path, int32_t hash_type,
                                      const std::function<bool()>& stop_requested = {});

// The digest of bytes in memory; nullopt for an unknown hash_type.
std::optional<std::string> Digest(std::string_view bytes, int32_t hash_type);

}  // namespace veraz
