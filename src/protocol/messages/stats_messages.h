#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "protocol/base_msg.h"
#include "protocol/field_types.h"

// The messages on the TCP link to the statistics server. Members are in wire order.
namespace vex_vp2p {

/// A counter report or one flow record. Too many counters fail encode(), but a record that is too
/// long is optional and would be left out in silence: ask fits() or wireSize() first.
struct BrixKeyStatReq : Message<Command::kBrixKeyStatReq, 8192> {
  uint64_t peerId = 0;
  std::string reportTag;
  uint32_t billId = 0;
  uint32_t sdkVersion = 0;
  uint8_t devType = 0;
  uint8_t netType = 0;
  uint8_t isp = 0;
  uint8_t province = 0;
  uint8_t natType = 0;
  std::string streamName;
  uint32_t configValue = 0;
  std::string reportKind;
  std::map<uint32_t, uint32_t> counters;
  // Optional
  std::map<std::string, uint32_t> namedCounters;
  std::string text1;
  std::string text2;
  TextMap record;
  uint32_t number1 = 0;

  /// What one more counter adds to wireSize().
  static constexpr size_t kCounterSize = 8;

 private:
  void fields(FieldCodec& io) override;
};

struct BrixKeyStatRsp : Message<Command::kBrixKeyStatRsp, 8192> {
  int32_t result = 0;  // 0 is success
  std::string message;

 private:
  void fields(FieldCodec& io) override;
};

}  // namespace vex_vp2p
