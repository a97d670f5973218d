#include "http_client/request_text.h"

#include "base/url.h"

namespace http_client {
namespace {

bool isControl(char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; }

const char* methodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::kPost: return "POST";
    case HttpMethod::kHead: return "HEAD";
    case HttpMethod::kOptions: return "OPTIONS";
    default: return "GET";
  }
}

}  // namespace

bool isSafeToSend(std::string_view url, const Headers& headers) {
  const auto isSafeField = [](const Headers::value_type& field) {
    return std::none_of(field.first.begin(), field.first.end(), isControl) &&
           std::none_of(field.second.begin(), field.second.end(), [](char c) { return c != '\t' && isControl(c); });
  };
  return std::none_of(url.begin(), url.end(), isControl) && std::all_of(headers.begin(), headers.end(), isSafeField);
}

std::string requestText(HttpMethod method, std::string_view target, const Headers& headers) {
  std::string text = methodName(method);
  text += ' ';
  for (const char c : target) c == ' ' ? text += "%20" : text += c;
  text += " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) text.append(name).append(": ").append(value).append("\r\n");
  return text + "\r\n";
}

std::string loggableRequestText(HttpMethod method, std::string_view target, Headers headers) {
  for (auto& field : headers) field.second = kelt_pcdn::maskHeaderValue(field.first, field.second);
  return requestText(method, kelt_pcdn::maskUrl(target), headers);
}

}  // namespace http_client
