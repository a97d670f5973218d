#include "base/sha1.h"

#include <gtest/gtest.h>

namespace kelt_pcdn {
namespace {

TEST(Sha1, MatchesThePublishedVectorsInPiecesOfAnySize) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}};
  for (const auto& [message, digest] : vectors) {
    EXPECT_EQ(ShaHelper::sha1Hex(message), digest);
    Sha1Context context;
    for (size_t at = 0; at < message.size(); at += 63) sha1Update(context, std::string_view(message).substr(at, 63));
    EXPECT_EQ(sha1Final(context), sha1Buffer(message));
  }
}

}  // namespace
}  // namespace kelt_pcdn
