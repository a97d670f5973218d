#include "platform/poller.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <vector>

#include "platform/clock.h"

namespace platform {

struct Poller::State {
  // Without a descriptor to spare, poll ignores the -1 and every wait simply runs to its time-out.
  Descriptor wakeUp{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::vector<pollfd> records;
};

Poller::Poller() : state_(std::make_unique<State>()) {}

Poller::~Poller() = default;

void Poller::wait(std::span<PollItem> items, uint32_t timeoutMs) {
  auto& records = state_->records;
  records.clear();
  for (const PollItem& item : items) {
    records.push_back({item.handle, static_cast<short>((item.wantRead ? POLLIN : 0) | (item.wantWrite ? POLLOUT : 0))});
  }
  records.push_back({state_->wakeUp.handle(), POLLIN});

  if (poll(records.data(), records.size(), static_cast<int>(timeoutMs)) < 0 && errno != EINTR) {
    sleepMs(timeoutMs);  // A poll that keeps failing must not make the loop spin.
  }

  constexpr int kBroken = POLLERR | POLLHUP | POLLNVAL;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].readable = (records[i].revents & (POLLIN | kBroken)) != 0;
    items[i].writable = (records[i].revents & (POLLOUT | kBroken)) != 0;
  }
  if (eventfd_t ignored = 0; records.back().revents != 0) eventfd_read(state_->wakeUp.handle(), &ignored);
}

void Poller::wake() const { eventfd_write(state_->wakeUp.handle(), 1); }

}  // namespace platform
