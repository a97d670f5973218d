#pragma once

#include <string>

namespace BRIX {

/// The names of the report keys. Any thread.
class KeyConverter {
 public:
  /// A key without a name of its own reads "key_<number>".
  static std::string key2str(int key);
};

}  // namespace BRIX
