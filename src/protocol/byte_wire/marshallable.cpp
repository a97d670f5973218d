#include "protocol/byte_wire/marshallable.h"

namespace kelt_pcdn::byteWire {

bool marshalToString(const Marshallable& record, std::string& out) {
  BlockBuffer buffer;
  Pack pack(buffer);
  record.marshal(pack);
  out = pack.bytes();
  return !pack.hasError();
}

}  // namespace kelt_pcdn::byteWire
