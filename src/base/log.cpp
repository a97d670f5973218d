#include "base/log.h"

#include <cerrno>

#include "base/log_file.h"

namespace kelt_pcdn::log_detail {
namespace {

constexpr std::array<std::string_view, 7> kLevelWords{"DEBUG", "INFO", "WARN", "NOTICE", "ERROR", "", "FLOW"};
constexpr size_t kUsualLineLength = 256;

/// "void a::B::f(int) const" gives "a::B::f". A lambda goes by the function around it.
std::string_view qualifiedName(std::string_view signature) {
  constexpr std::string_view kAnonymous = "(anonymous namespace)";
  size_t begin = 0;
  int templateDepth = 0;
  for (size_t at = 0; at < signature.size(); ++at) {
    const char c = signature[at];
    if (c == '<') ++templateDepth;
    if (c == '>') --templateDepth;
    if (templateDepth > 0) continue;

    if (c == ' ' || c == '*' || c == '&') {
      begin = at + 1;
    } else if (c == '(' && signature.substr(at).starts_with(kAnonymous)) {
      at += kAnonymous.size();
    } else if (c == '(') {
      return signature.substr(begin, at - begin);
    }
  }
  return signature.substr(begin);
}

}  // namespace

std::atomic<LogLevel> threshold = LogLevel::kOff;

void queueLine(const LogSite& site, std::string_view format, std::span<const FormatArg> args) {
  if (!LogFile::hasRoom()) return;
  const int callersErrno = errno;

  std::string text;
  text.reserve(kUsualLineLength);
  text.append(kLevelWords[static_cast<size_t>(site.level)]).append(" [").append(qualifiedName(site.signature));
  text.append("-").append(std::to_string(site.line)).append("] ");
  appendFormatted(text, format, args);
  LogFile::write(site.level, std::move(text));

  errno = callersErrno;
}

}  // namespace kelt_pcdn::log_detail
