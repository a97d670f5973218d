#include "platform/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

// Never retried: an interrupted close has freed the number, which may already be another thread's.
void Descriptor::close() {
  if (valid()) ::close(std::exchange(handle_, kInvalidHandle));
}

bool IoResult::wouldBlock() const { return error == EAGAIN || error == EINPROGRESS; }

}  // namespace platform
