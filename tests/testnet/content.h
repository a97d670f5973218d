#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace testnet {

/// The bytes of a resource: a cheap function of its file name and the offset, so that any size needs no disk and
/// a byte in the wrong place, or from the wrong resource, shows.
class Content {
 public:
  explicit Content(std::string_view name);

  void fill(uint64_t offset, std::span<char> out) const;
  std::string bytes(uint64_t offset, size_t length) const;
  bool matches(uint64_t offset, std::string_view bytes) const;

 private:
  uint64_t seed_;
};

}  // namespace testnet
