#pragma once

#include <string>

#include "protocol/byte_wire/pack.h"
#include "protocol/byte_wire/unpack.h"

namespace kelt_pcdn::byteWire {

/// A record that can be stored as bytes and read back.
class Marshallable {
 public:
  virtual void marshal(Pack& pack) const = 0;
  virtual void unmarshal(Unpack& unpack) = 0;
  virtual ~Marshallable() = default;
};

/// False when the record could not be written whole.
bool marshalToString(const Marshallable& record, std::string& out);

}  // namespace kelt_pcdn::byteWire
