#include "protocol/base_msg.h"

#include "protocol/field_codec.h"

namespace vex_vp2p {
namespace {

bool sendsHeaderWord(Command command) {
  const bool pingOrCall = command >= Command::kStunPingReq && command <= Command::kSomeOneCallYou;
  const bool peer = command >= Command::kPunchNodeReq && command <= Command::kPeerPingRsp2;
  return !pingOrCall && !peer;
}

}  // namespace

EasyPackage& BaseMsg::ownPackage() { return package_ ? *package_ : package_.emplace(capacity_); }

void BaseMsg::setFrame(size_t length, bool inOwnPackage) {
  length_ = length;
  holds_frame_ = inOwnPackage;
}

std::string_view BaseMsg::bytes() const { return holds_frame_ && package_ ? package_->bytes() : std::string_view(); }

CodecResult BaseMsg::encode() {
  setFrame(0, false);
  EasyPackage& package = ownPackage();
  package.reset();
  package.setCmd(command_);
  package.setSeq(sendsHeaderWord(command_) ? headerWord : 0);
  FieldCodec io(package);
  fields(io);
  wire_size_ = package.length() + package.refusedBytes();
  if (io.failed()) {
    return CodecResult::kTooLong;
  }
  if (const auto wholeLength = io.wholeLength()) {
    package.truncate(*wholeLength);
  }
  package.finish();
  setFrame(package.length(), true);
  return CodecResult::kOk;
}

size_t BaseMsg::wireSize() {
  encode();
  return wire_size_;
}

bool BaseMsg::scramble() {
  if (!holds_frame_ || !ownPackage().scramble()) {
    return false;
  }
  length_ = ownPackage().length();
  return true;
}

std::string_view BaseMsg::toWire(bool scrambled) {
  if (encode() == CodecResult::kOk && scrambled) {
    scramble();
  }
  return bytes();
}

CodecResult BaseMsg::decode(std::string_view packet) {
  if (packet.size() > capacity_) {
    return CodecResult::kTooLong;
  }
  EasyPackage& package = ownPackage();
  if (!package.parse(packet)) {
    return CodecResult::kNotAFrame;
  }
  const CodecResult result = decodePackage(package);
  setFrame(package.length(), true);
  return result;
}

CodecResult BaseMsg::decodeHeader(const EasyPackage& package) {
  if (package.length() > capacity_) {
    return CodecResult::kTooLong;
  }
  if (package.getCmd() != command_) {
    return CodecResult::kWrongCommand;
  }
  headerWord = package.getSeq();
  return CodecResult::kOk;
}

CodecResult BaseMsg::decodePackage(const EasyPackage& package) {
  if (const CodecResult result = decodeHeader(package); result != CodecResult::kOk) {
    return result;
  }
  setFrame(package.length(), false);
  FieldReader reader(package.bytes());
  FieldCodec io(reader);
  fields(io);
  return io.failed() ? CodecResult::kFieldMissing : CodecResult::kOk;
}

}  // namespace vex_vp2p
