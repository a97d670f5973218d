#include "protocol/easy_package.h"

#include <algorithm>
#include <cstring>

namespace vex_vp2p {

EasyPackage::EasyPackage(size_t capacity)
    : capacity_(std::max(capacity, frame::kMinLength)),
      buffer_(std::make_unique_for_overwrite<char[]>(frame::kKeySize + capacity_)) {
  frame_ = frameStart();
  reset();
}

EasyPackage::EasyPackage(const EasyPackage& other)
    : FieldReader(other),
      capacity_(other.capacity_),
      buffer_(std::make_unique_for_overwrite<char[]>(frame::kKeySize + capacity_)),
      key_size_(other.key_size_),
      refused_bytes_(other.refused_bytes_),
      scrambled_(other.scrambled_) {
  frame_ = frameStart();
  std::memcpy(frameStart() - key_size_, other.data(), other.length());
}

EasyPackage& EasyPackage::operator=(const EasyPackage& other) {
  *this = EasyPackage(other);
  return *this;
}

void EasyPackage::beginFrame(size_t frameLength) {
  cursor_ = frame::kHeadSize;
  end_ = frameLength - 1;
  error_ = false;
  key_size_ = 0;
  refused_bytes_ = 0;
  scrambled_ = false;
}

void EasyPackage::reset() {
  beginFrame(frame::kMinLength);
  // Nothing else writes the reserved bytes, and old heap contents must not reach the wire.
  std::memset(frameStart(), 0, frame::kMinLength);
  setHeadFlags(1, 1);
}

void EasyPackage::setCmd(Command command) {
  frame::storeBigEndian(frameStart() + frame::kCommandOffset, static_cast<uint16_t>(command));
}

void EasyPackage::setSeq(uint32_t headerWord) {
  frame::storeBigEndian(frameStart() + frame::kHeaderWordOffset, headerWord);
}

void EasyPackage::setHeadFlags(uint8_t first, uint8_t second) {
  frameStart()[frame::kHeadFlagsOffset] = static_cast<char>(first);
  frameStart()[frame::kHeadFlagsOffset + 1] = static_cast<char>(second);
}

Command EasyPackage::getCmd() const { return Command{frame::loadBigEndian<uint16_t>(frame_ + frame::kCommandOffset)}; }

uint32_t EasyPackage::getSeq() const { return frame::loadBigEndian<uint32_t>(frame_ + frame::kHeaderWordOffset); }

char* EasyPackage::extend(size_t size) {
  if (size > capacity_ - 1 - end_) {
    refused_bytes_ += size;
    return nullptr;
  }
  char* field = frameStart() + end_;
  end_ += size;
  return field;
}

template <class Uint>
bool EasyPackage::writeInteger(Uint value) {
  char* field = extend(sizeof value);
  if (field == nullptr) {
    return false;
  }
  frame::storeBigEndian(field, value);
  return true;
}

bool EasyPackage::writeU8(uint8_t value) { return writeInteger(value); }
bool EasyPackage::writeU16(uint16_t value) { return writeInteger(value); }
bool EasyPackage::writeU32(uint32_t value) { return writeInteger(value); }
bool EasyPackage::writeU64(uint64_t value) { return writeInteger(frame::swapHalves(value)); }

bool EasyPackage::writeCounted(std::string_view bytes, bool withNul) {
  const size_t count = bytes.size() + (withNul ? 1 : 0);
  char* field = extend(sizeof(uint32_t) + count);
  if (field == nullptr) {
    return false;
  }
  char* content = field + sizeof(uint32_t);
  if (!bytes.empty()) {
    // The source may be a view that was decoded from this very buffer.
    std::memmove(content, bytes.data(), bytes.size());
  }
  if (withNul) {
    content[bytes.size()] = '\0';
  }
  frame::storeBigEndian(field, static_cast<uint32_t>(count));
  return true;
}

bool EasyPackage::writeString(std::string_view text) { return writeCounted(text, true); }

bool EasyPackage::writeBytes(std::string_view bytes) { return writeCounted(bytes, false) && bytes.data() != nullptr; }

void EasyPackage::truncate(size_t earlierLength) {
  end_ = std::clamp(earlierLength, frame::kMinLength, end_ + 1) - 1;
  cursor_ = std::min(cursor_, end_);
}

void EasyPackage::finish() {
  frameStart()[0] = frame::kStartByte;
  frameStart()[end_] = frame::kEndByte;
  frame::storeBigEndian(frameStart() + frame::kLengthOffset, static_cast<uint32_t>(end_ + 1));
}

bool EasyPackage::scramble(ScrambleKeys keys) {
  if (scrambled_ || key_size_ != 0) {
    return false;
  }
  Scrambler(keys).apply(bytes(), frameStart());
  buffer_[0] = static_cast<char>(keys.first);
  buffer_[1] = static_cast<char>(keys.second);
  key_size_ = frame::kKeySize;
  scrambled_ = true;
  return true;
}

bool EasyPackage::parse(std::string_view packet) {
  if (packet.size() < frame::kMinLength) {
    return false;
  }
  if (packet.front() != frame::kStartByte || packet.back() != frame::kEndByte) {
    return descramble(packet);
  }
  if (packet.size() > capacity_) {
    return false;
  }
  std::memmove(frameStart(), packet.data(), packet.size());
  beginFrame(packet.size());
  finish();
  return true;
}

bool EasyPackage::descramble(std::string_view packet) {
  const Scrambler scrambler(ScrambleKeys::of(packet));
  const std::string_view masked = packet.substr(frame::kKeySize);
  if (masked.size() < frame::kMinLength || masked.size() > capacity_ ||
      scrambler.apply(masked.front(), 0) != frame::kStartByte ||
      scrambler.apply(masked.back(), masked.size() - 1) != frame::kEndByte) {
    return false;
  }
  scrambler.apply(masked, frameStart());
  beginFrame(masked.size());
  finish();
  scrambled_ = true;
  return true;
}

}  // namespace vex_vp2p
