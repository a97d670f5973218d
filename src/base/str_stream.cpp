#include "base/str_stream.h"

#include "base/format.h"
#include "platform/process_wide.h"

namespace kelt_pcdn {
namespace {

using common::BufferPool;

constexpr uint32_t kPoolBudget = 1 << 20;

const platform::ProcessWide<std::shared_ptr<BufferPool>> text_pool(std::make_shared<BufferPool>(kPoolBudget));

}  // namespace

StrStream::StrStream(uint32_t capacity) : capacity_(capacity), storage_(capacity, text_pool.value) { clear(); }

StrStream& StrStream::operator<<(std::string_view text) {
  if (capacity_ == 0) return *this;
  const size_t copied = text.copy(storage_.readPtr() + length(), capacity_ - 1 - length());
  setLength(length() + static_cast<uint32_t>(copied));
  return *this;
}

StrStream& StrStream::operator<<(double value) { return *this << formatText("%0.2f", value); }

void StrStream::clear() {
  if (capacity_ != 0) setLength(0);
}

void StrStream::setLength(uint32_t length) {
  storage_.setLength(length);
  storage_.readPtr()[length] = '\0';
}

}  // namespace kelt_pcdn
