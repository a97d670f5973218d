#pragma once

#include "http_client/parse/parse_step.h"

namespace http_client {

/// Reads a header or trailer block, one field at a time.
struct HeaderLineParser {
  /// kData is one field, "name:value", without its line end; a folded one keeps the breaks inside it.
  /// kEnd is the empty line.
  static ParseStep execute(std::string_view bytes);
};

}  // namespace http_client
