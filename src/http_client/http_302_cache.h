#pragma once

#include <list>
#include <string>
#include <unordered_map>

namespace http_client {

/// Remembers where the most recently used URLs were redirected to. Under the worker's lock.
class Http302Cache {
 public:
  explicit Http302Cache(size_t capacity) : capacity_(capacity) {}

  /// Stores the end of the URL's chain of redirects in `target`; false, with `target` untouched, without one.
  bool GetRedirectUrl(const std::string& url, std::string& target);
  void PushRedirectUrl(const std::string& from, const std::string& to);
  /// Forgets the URL's whole chain.
  void RemoveRedirectUrl(const std::string& url);

 private:
  struct Entry {
    std::string target;
    std::list<std::string>::iterator place;
  };

  bool lookup(const std::string& url, std::string& target);
  void erase(const std::string& url);

  const size_t capacity_;
  std::list<std::string> recency_;  // Most recently used first.
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace http_client
