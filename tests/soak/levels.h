#pragma once

#include <cstddef>
#include <string>

namespace soak {

/// What the process holds: the engine and the test network together.
struct Levels {
  size_t threads = 0;
  size_t descriptors = 0;
  size_t heapKib = 0;  ///< In use. The resident size would mostly show a sanitizer's quarantine.

  static Levels measure();

  bool isWithin(const Levels& base, const Levels& slack) const {
    return threads <= base.threads + slack.threads && descriptors <= base.descriptors + slack.descriptors &&
           heapKib <= base.heapKib + slack.heapKib;
  }
  std::string text() const;
};

}  // namespace soak
