#include "engine/state/task_description.h"

#include <tuple>
#include <utility>

#include "base/log.h"
#include "base/sha1.h"
#include "base/url.h"

namespace kelt_pcdn::main_access {

bool TaskDescription::Check() const {
  if (url.empty()) {
    LOG_ERROR("[TaskDescription] startTask, url is empty");
  } else if (rangeStart > rangeEnd) {
    LOG_ERROR("[TaskDescription] startTask, range error, url %s, range:[%llu-%llu]", maskUrl(url), rangeStart,
              rangeEnd);
  } else if (timeout == 0) {
    LOG_ERROR("[TaskDescription] startTask, timeout is 0");
  } else if (downSpeed == 0) {
    LOG_ERROR("[TaskDescription] startTask, downSpeed is 0");
  } else {
    return true;
  }
  return false;
}

void TaskDescription::parseUrl() {
  UrlParts parts = ParseUrlParts(url, fileName);
  fileName = std::move(parts.name);
  resId = std::move(parts.resId);
}

void TaskDescription::makeResId() {
  resId = ShaHelper::sha1Hex(formatText("%llu_%s", billId, ShaHelper::sha1Hex(fileName)));
}

std::string TaskDescription::getOption(const std::string& name) const {
  const auto option = options.find(name);
  return option == options.end() ? std::string() : option->second;
}

std::string TaskDescription::headerOrOption(const std::string& name) const {
  const auto header = headers.find(name);
  return header == headers.end() ? getOption(name) : header->second;
}

void TaskDescription::swap(TaskDescription& other) noexcept { std::swap(*this, other); }

bool TaskDescription::operator==(const TaskDescription& other) const {
  const auto identity = [](const TaskDescription& task) {
    return std::tie(task.url, task.fileName, task.rangeStart, task.rangeEnd, task.timeout, task.downSpeed,
                    task.fileSize, task.taskId, task.billId);
  };
  return identity(*this) == identity(other);
}

}  // namespace kelt_pcdn::main_access
