#include "http_client/proxy_settings.h"

#include "base/tokenizer.h"
#include "base/utils.h"

namespace http_client {
namespace {

bool liesInDomain(std::string_view host, std::string_view domain) {
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (domain.empty() || domain.size() > host.size()) return false;
  const size_t tail = host.size() - domain.size();
  return kelt_pcdn::Utils::equalsIgnoreCase(host.substr(tail), domain) && (tail == 0 || host[tail - 1] == '.');
}

}  // namespace

bool ProxySettings::useProxyFor(std::string_view host) const {
  if (!isUseProxy || noProxy == "*") return false;
  if (host.starts_with('[')) {
    const size_t closer = host.find(']');
    if (closer == std::string_view::npos) return true;
    host = host.substr(1, closer - 1);
  }
  kelt_pcdn::Tokenizer domains(noProxy, ",");
  while (const auto domain = domains.next()) {
    if (liesInDomain(host, *domain)) return false;
  }
  return true;
}

}  // namespace http_client
