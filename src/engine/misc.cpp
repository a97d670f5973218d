#include "engine/misc.h"

#include <algorithm>

#include "base/log.h"
#include "base/sha1.h"
#include "engine/state/server_config.h"
#include "engine/trans_mgr.h"

namespace kelt_pcdn::Misc {

std::string shaHexIfEnabled(std::string_view data) {
  const auto* core = main_access::TransMgr::instance();
  if (core == nullptr || !core->getServerConfig().isOn(main_access::ConfigKey::kLogDataSha1)) {
    return {};
  }
  return ShaHelper::sha1Hex(data);
}

void printLongLog(std::string_view text, const char* tag, std::string_view prefix) {
  constexpr size_t kLineLength = 2000;
  constexpr int kMaxLines = 10;
  if (tag == nullptr || prefix.size() >= kLineLength) return;
  for (int line = 0; line < kMaxLines && !text.empty(); ++line) {
    const size_t length = std::min(text.size(), kLineLength - prefix.size());
    LOG_NOTICE("%s %s %s", tag, prefix, text.substr(0, length));
    text.remove_prefix(length);
  }
}

}  // namespace kelt_pcdn::Misc
