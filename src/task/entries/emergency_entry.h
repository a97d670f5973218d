#pragma once

#include "task/entries/normal_http_entry.h"

namespace kelt_pcdn::main_access {

// An HTTP entry that fetches the task's whole range in one urgent request, whatever the rest of its chain is doing.
class EmergencyEntry final : public NormalHttpEntry {
 public:
  EmergencyEntry(BaseTask& task, DownloaderCallback* callback);

  // True when it started the request, which it does once for each new sub-cache.
  bool StartDownload() override;
  // Always false.
  bool RequestFileSize() override;
};

}  // namespace kelt_pcdn::main_access
