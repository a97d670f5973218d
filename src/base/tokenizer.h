#pragma once

#include <optional>
#include <string_view>

namespace kelt_pcdn {

/// Cuts a borrowed text into tokens at delimiters and white space.
class Tokenizer {
 public:
  struct Options {
    char pairSeparator = '\0';  ///< A token of its own.
    char openBracket = '\0';    ///< What lies between the brackets is one token.
    char closeBracket = '\0';
    bool quoting = true;  ///< So is what lies between double quotes.
  };

  Tokenizer(std::string_view text, std::string_view delimiters) : rest_(text), delimiters_(delimiters) {}
  Tokenizer(std::string_view text, std::string_view delimiters, const Options& options)
      : rest_(text), delimiters_(delimiters), options_(options) {}

  std::optional<std::string_view> next();

 private:
  bool separates(char c) const;
  std::string_view take(size_t length);
  std::string_view takeEnclosed(char closer);

  std::string_view rest_;
  std::string_view delimiters_;
  Options options_;
};

}  // namespace kelt_pcdn
