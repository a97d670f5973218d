#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

// Wire bytes made without the code under test.
namespace test {

/// "02 00ff" as three bytes. Whatever is no hexadecimal digit is skipped.
inline std::string hex(std::string_view text) {
  std::string bytes;
  std::string digits;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) digits += c;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

/// A plain frame, shorter than 16 MiB, with the header word 0.
inline std::string frameOf(uint16_t command, std::string_view payload = {}) {
  const size_t length = 16 + payload.size();
  std::string frame = hex("02 00000000 01 01 0000 00000000 0000");
  frame[2] = static_cast<char>(length >> 16);
  frame[3] = static_cast<char>(length >> 8);
  frame[4] = static_cast<char>(length);
  frame[7] = static_cast<char>(command >> 8);
  frame[8] = static_cast<char>(command);
  return frame.append(payload) + '\x03';
}

/// The frame under the keys 5 and 9, which mask the even and the odd bytes.
inline std::string scrambled(std::string_view frame) {
  std::string packet = hex("05 09");
  for (size_t i = 0; i < frame.size(); ++i) packet += static_cast<char>(frame[i] ^ (i % 2 == 0 ? 5 : 9));
  return packet;
}

}  // namespace test
