#include "base/url.h"

#include <gtest/gtest.h>

#include "base/sha1.h"

namespace kelt_pcdn {
namespace {

TEST(Url, NamesTheResource) {
  const UrlParts parts = ParseUrlParts("http://cdn.example.com/a/video.mp4?next=/x", "");
  EXPECT_EQ(parts.name, "video.mp4");
  EXPECT_EQ(parts.resId, ShaHelper::sha1Hex("video.mp4"));
  EXPECT_EQ(parts.domain, "cdn.example.com");
  EXPECT_EQ(ParseUrlParts("http://10.0.0.1/site/x", "key").name, "key");
  EXPECT_EQ(ParseUrlParts("http://10.0.0.1/site/", "").name, "http://10.0.0.1/site/");
  EXPECT_EQ(GetDomainFromHost("http://10.0.0.1/site/x"), "site");
  EXPECT_EQ(GetDomainFromHost("http://host"), "unknown");
}

TEST(Url, MasksSecretsAndNothingElse) {
  for (const auto& [url, shown] : {std::pair{"http://user:p@ss@host:80/a", "http://user:***@host:80/a"},
                                   {"user:pass@host", "user:***@host"},
                                   {"http://user@host:80/a:b@c", "http://user@host:80/a:b@c"}}) {
    EXPECT_EQ(maskUrl(url), shown);
  }
  EXPECT_EQ(maskHeaderValue("authorization", "Basic abc"), "***");
  EXPECT_EQ(maskHeaderValue("Location", "http://u:p@h/"), "http://u:***@h/");
}

}  // namespace
}  // namespace kelt_pcdn
