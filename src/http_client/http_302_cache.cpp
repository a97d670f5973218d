#include "http_client/http_302_cache.h"

#include "base/log.h"
#include "base/url.h"

namespace http_client {

using kelt_pcdn::maskUrl;

bool Http302Cache::GetRedirectUrl(const std::string& url, std::string& target) {
  if (!lookup(url, target)) return false;
  // No honest chain is longer than the cache; a circle ends wherever the last step leaves it.
  size_t steps = 1;
  while (steps < capacity_ && lookup(target, target)) ++steps;
  LOG_INFO("[Http302Cache] get redirect url [%s]-->[%s] in LRU, LRU size:%d", maskUrl(url), maskUrl(target),
           entries_.size());
  return true;
}

void Http302Cache::PushRedirectUrl(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return;
  erase(from);
  recency_.push_front(from);
  entries_[from] = {to, recency_.begin()};
  if (recency_.size() > capacity_) erase(recency_.back());
  LOG_INFO("[Http302Cache] push redirect url [%s]-->[%s] in LRU, LRU size:%d", maskUrl(from), maskUrl(to),
           entries_.size());
}

void Http302Cache::RemoveRedirectUrl(const std::string& url) {
  for (std::string current = url, next; lookup(current, next); current = next) {
    LOG_INFO("[Http302Cache] remove redirect url [%s]", maskUrl(current));
    erase(current);
  }
}

bool Http302Cache::lookup(const std::string& url, std::string& target) {
  const auto found = entries_.find(url);
  if (found == entries_.end()) return false;
  recency_.splice(recency_.begin(), recency_, found->second.place);
  target = found->second.target;
  return true;
}

void Http302Cache::erase(const std::string& url) {
  if (const auto entry = entries_.extract(url)) recency_.erase(entry.mapped().place);
}

}  // namespace http_client
