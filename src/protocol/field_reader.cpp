#include "protocol/field_reader.h"

namespace vex_vp2p {

const char* FieldReader::take(size_t size) {
  if (size > end_ - cursor_) {
    error_ = true;
    return nullptr;
  }
  const char* field = frame_ + cursor_;
  cursor_ += size;
  return field;
}

template <class Uint>
bool FieldReader::readInteger(Uint& value) {
  const char* field = take(sizeof value);
  if (field == nullptr) {
    return false;
  }
  value = frame::loadBigEndian<Uint>(field);
  return true;
}

bool FieldReader::readU8(uint8_t& value) { return readInteger(value); }
bool FieldReader::readU16(uint16_t& value) { return readInteger(value); }
bool FieldReader::readU32(uint32_t& value) { return readInteger(value); }

bool FieldReader::readU64(uint64_t& value) {
  if (!readInteger(value)) {
    return false;
  }
  value = frame::swapHalves(value);
  return true;
}

bool FieldReader::readBytes(std::string_view& bytes) {
  uint32_t size = 0;
  if (!readU32(size) || size == 0) {
    error_ = true;
    return false;
  }
  const char* field = take(size);
  if (field == nullptr) {
    return false;
  }
  bytes = {field, size};
  return true;
}

bool FieldReader::readString(std::string_view& text) {
  if (!readBytes(text)) {
    return false;
  }
  text.remove_suffix(1);  // the place of the NUL, whatever the sender put there
  return true;
}

bool FieldReader::readString(std::string& text) {
  std::string_view borrowed;
  if (!readString(borrowed)) {
    return false;
  }
  text = borrowed;
  return true;
}

}  // namespace vex_vp2p
