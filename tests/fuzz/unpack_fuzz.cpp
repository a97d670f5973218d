// Any bytes as a local record: each byte that is popped chooses what is popped next.
#include <cstdlib>

#include "protocol/byte_wire/pack.h"
#include "protocol/byte_wire/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelt_pcdn::byteWire;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Unpack unpack(input);
  BlockBuffer buffer;
  Pack pack(buffer);
  while (unpack.remaining() > 0) {
    // The choice is pushed back too, since it is part of the input that must be rebuilt.
    const uint8_t choice = unpack.pop_uint8();
    pack << choice;
    switch (choice % 6) {
      case 0: pack << unpack.pop_uint16(); break;
      case 1: pack << unpack.pop_uint32(); break;
      case 2: pack << unpack.pop_uint64(); break;
      case 3: pack.push_varstr16(unpack.pop_varstr16()); break;
      case 4: pack.push_varstr32(unpack.pop_varstr32()); break;
      // The choice is also the length here: 5 takes five raw bytes, 251 takes 251.
      default: pack.append(unpack.pop_fetch(choice)); break;
    }
  }
  // Each value went back in the form it was popped in, so an error-free read must rebuild the
  // input.
  if (!unpack.hasError() && pack.bytes() != input) std::abort();
  return 0;
}
