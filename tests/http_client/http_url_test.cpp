/*
 * Checks URL splitting, redirect resolution, proxy exemption and the redirect cache. The first
 * three compare tables of inputs with expected results. The cache test is one sequence on one
 * cache, where lookups affect what is evicted next, so its order matters.
 */
#include "http_client/http_url.h"

#include <gtest/gtest.h>

#include "http_client/http_302_cache.h"
#include "http_client/proxy_settings.h"

namespace http_client {
namespace {

TEST(HttpUrl, Splits) {
  // Credentials and a port count only before the first / or ?, so q=a@b:1/ stays whole. Port 65616
  // is 65536 + 80: cut to 16 bits it would pass for 80, so it must give 0.
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:p@h:8080", "http h 8080 /"},  {"h/a//b?u=http://x", "http h 80 /a//b?u=http://x"},
      {"https://h/a#top", "https h 443 /a"},   {"http://h?q=a@b:1/", "http h 80 /?q=a@b:1/"},
      {"http://[::1]:81/", "http [::1] 81 /"}, {"http://[::1]", "http [::1] 80 /"},
      {"http://h:/", "http h 80 /"},           {"http://h:65616/", "http h 0 /"}};
  for (const auto& [url, expected] : cases) {
    const HttpUrl parts = parseUrl(url);
    EXPECT_EQ(parts.scheme + " " + parts.host + " " + std::to_string(parts.port) + " " + parts.path, expected);
  }
}

TEST(HttpUrl, ResolvesALocation) {
  // The slash in the base's query starts no directory: x lands in /a/b/, and surplus .. steps stop
  // at the root.
  const std::pair<const char*, const char*> cases[] = {{"https://other/x", "https://other/x"},
                                                       {"//other/x", "http://other/x"},
                                                       {"/x?u=http://y", "http://h:81/x?u=http://y"},
                                                       {"x", "http://h:81/a/b/x"},
                                                       {"./../x", "http://h:81/a/x"},
                                                       {"../../../..", "http://h:81/"},
                                                       {"?r", "http://h:81/a/b/c?r"}};
  for (const auto& [location, expected] : cases)
    EXPECT_EQ(resolveLocation("http://h:81/a/b/c?q=/z", location), expected);
}

TEST(ProxySettings, GoesDirectToListedDomains) {
  const ProxySettings proxy{.isUseProxy = true, .noProxy = ".b.c, localhost ::1"};
  for (const char* host : {"b.c", "a.b.c", "LOCALHOST", "[::1]"}) EXPECT_FALSE(proxy.useProxyFor(host)) << host;
  for (const char* host : {"ab.c", "c", "[::1"}) EXPECT_TRUE(proxy.useProxyFor(host)) << host;
}

TEST(Http302Cache, FollowsChainsSurvivesCirclesAndEvictsTheLeastRecentlyUsed) {
  Http302Cache cache(3);
  const auto targetOf = [&](const char* url) {
    std::string target = "none";
    cache.GetRedirectUrl(url, target);
    return target;
  };
  cache.PushRedirectUrl("a", "b");
  cache.PushRedirectUrl("b", "c");
  cache.PushRedirectUrl("old", "x");
  // Following a to b to c uses both entries, which leaves old, though pushed last, as the one that
  // the fourth push evicts.
  EXPECT_EQ(targetOf("a"), "c");
  cache.PushRedirectUrl("c", "a");
  EXPECT_EQ(targetOf("old"), "none");
  EXPECT_EQ(targetOf("a"), "a");
  cache.RemoveRedirectUrl("b");
  EXPECT_EQ(targetOf("a"), "none");
}

}  // namespace
}  // namespace http_client
