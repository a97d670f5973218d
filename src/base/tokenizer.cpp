#include "base/tokenizer.h"

#include <algorithm>

namespace kelt_pcdn {

std::optional<std::string_view> Tokenizer::next() {
  while (!rest_.empty() && separates(rest_.front())) take(1);
  if (rest_.empty()) return std::nullopt;

  const char first = rest_.front();
  if (first == options_.pairSeparator) return take(1);
  if (first == options_.openBracket) return takeEnclosed(options_.closeBracket);
  if (first == '"' && options_.quoting) return takeEnclosed('"');

  const auto endsToken = [this](char c) { return separates(c) || c == options_.pairSeparator; };
  return take(std::find_if(rest_.begin(), rest_.end(), endsToken) - rest_.begin());
}

bool Tokenizer::separates(char c) const {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || delimiters_.find(c) != std::string_view::npos;
}

std::string_view Tokenizer::take(size_t length) {
  const std::string_view taken = rest_.substr(0, length);
  rest_.remove_prefix(taken.size());
  return taken;
}

std::string_view Tokenizer::takeEnclosed(char closer) {
  take(1);
  const std::string_view inside = take(rest_.find(closer));
  take(1);
  return inside;
}

}  // namespace kelt_pcdn
