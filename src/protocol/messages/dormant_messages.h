#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/base_msg.h"
#include "protocol/field_codec.h"
#include "protocol/messages/login_messages.h"
#include "protocol/messages/resource_records.h"

// Commands that belong to the network's protocol, but that this engine neither sends nor handles.
// Only their layouts are fixed here, so their fields have a type and a place and no name.
namespace vex_vp2p::dormant {

using U8 = uint8_t;
using U16 = uint16_t;
using U32 = uint32_t;
using U64 = uint64_t;
using I32 = int32_t;
using Str = std::string;

template <class... Ts>
using Fields = std::tuple<Ts...>;

inline constexpr size_t kLargestCapacity = 8192;

/// Required fields, then optional ones.
template <uint16_t Cmd, class Required, class Optional = Fields<>>
struct StrictMsg : Message<Command{Cmd}, kLargestCapacity> {
  Required required;
  Optional optional;

 private:
  void fields(FieldCodec& io) override {
    io.required(required);
    std::apply([&](auto&... field) { io.optional(field...); }, optional);
  }
};

/// All fields are sent, and whatever arrives decodes.
template <uint16_t Cmd, class Values, size_t Capacity = kLargestCapacity>
struct LenientMsg : Message<Command{Cmd}, Capacity> {
  Values values;

 private:
  void fields(FieldCodec& io) override { io.lenient(values); }
};

// Login server
using Msg1407 = StrictMsg<1407, Fields<U32, U32, U64, Str>>;
using Msg1408 = StrictMsg<1408, Fields<I32, Str, Str, U32, U8, U8, ServerList, ServerList>,
                          Fields<ServerList, U64, U8, U8, U8, U8>>;
using Msg1409 = StrictMsg<1409, Fields<PeerIdent, U8, std::vector<U32>, U8>>;
using Msg1410 = StrictMsg<1410, Fields<I32, Str, ServerList>>;

// Tracker
using PeerRecordV1 = Fields<U32, U32, U64, U8, Ipv4, U16, Ipv4, U16, U8, Ipv4, U16, U16, U16, RangeMap>;
using Record2417 = Fields<U64, U32, U16, U32, U16, U8, U32, U16, U32, U32, U32, Str>;

using Msg2407 =
    StrictMsg<2407, Fields<PeerIdent, U8, Str, U64, U64, U16, U16, U8, U32, std::set<U64>, std::vector<U32>>,
              Fields<Str, std::map<U32, U32>, std::vector<U32>, Str, Str>>;
using Msg2408 = StrictMsg<2408, Fields<I32, Str, Str, U64, ShortList<PeerRecordV1>>, Fields<U32>>;
using Msg2410 = StrictMsg<2410, Fields<U32, U32, U64, U8, std::map<U32, I32>>>;  // signed values
using Msg2413 = StrictMsg<2413, Fields<U64, Str, U32, U32, U8, U8, U8, U8, U32, Str, std::map<I32, U32>>>;
using Msg2414 = StrictMsg<2414, Fields<I32, Str>>;
using Msg2415 = StrictMsg<2415, Fields<PeerIdent, U8, U8, Str, Str>, Fields<U8>>;
using Msg2416 = StrictMsg<2416, Fields<I32, Str, ShortList<Fields<U32, U16>>>>;
using Msg2417 = StrictMsg<2417, Fields<PeerIdent, U8, U8, U8, U32, U8, U8, U8, ShortList<Record2417>>>;
using Msg2418 = StrictMsg<2418, Fields<I32, Str, U32>>;
using Msg2419 = StrictMsg<2419, Fields<U32, U32, U64, U8, U32, Str>>;
using Msg2420 = StrictMsg<2420, Fields<Str>>;
using Msg2421 = StrictMsg<2421, Fields<Str>>;

using ConfigTail = Fields<std::map<U32, I32>, TextMap>;
using Msg2426 = StrictMsg<2426, Fields<PeerIdent, U32, U16, U16, U8, U8, U8>, ConfigTail>;
using Msg2427 = StrictMsg<2427, Fields<U32, Str, U32, U32, U32, U64, U8>, ConfigTail>;

// Peers
using Msg4450 = LenientMsg<4450, Fields<U8, Str, U64, U32, U32, U32, U8>>;
using Msg4451 = LenientMsg<4451, Fields<U8, Str, U64, U32, U8>>;
struct Msg4452
    : LenientMsg<4452, Fields<Str, U64, U32, U8, U32, U32, U32, U32, U8, RawBytes, U16, U8, RawBytes, U8, U8>> {
  bool flag() const { return (std::get<3>(values) & 1U) != 0; }
};
using Msg4453 = LenientMsg<4453, Fields<U8, Str, U64, U32>>;
using Msg4454 = LenientMsg<4454, Fields<Str, U64, U8>>;
using Msg4455 = LenientMsg<4455, Fields<Str, U64, U32, U32, U64, U32>>;

// The tracker of client peers
using Quad = Fields<I32, U32, Str, U32>;
using Holding = Fields<U64, U64, U64, U8, U32, U32, U32, Str>;  // the tail of a P2pResRecord
using Record10003 = Fields<U32, U64, U8, U16, Quad, Quad, Quad, U32, U32, U32, Holding>;

using Msg10000 = LenientMsg<
    10000,
    Fields<U32, U64, U8, U8, U8, U8, U8, Quad, Quad, Quad, U32, U32, U32, U32, Str, std::vector<p2p::P2pResRecord>>,
    4096>;
using Msg10001 = LenientMsg<10001, Fields<I32, Str, U32>, 1024>;
using Msg10002 = LenientMsg<
    10002, Fields<U32, U64, U32, U8, U8, U8, U32, Str, Str, U32, U32, std::map<U64, U8>, Str, Str, RangeMap, TextMap>,
    4096>;
using Msg10003 = LenientMsg<10003, Fields<I32, Str, Str, U64, U32, std::vector<Record10003>, RangeMap, U32>, 4096>;
using Msg10004 = LenientMsg<10004, Fields<U32, U64, U64, U64, U64>, 1024>;

}  // namespace vex_vp2p::dormant

namespace kelt::pcdn {

using PeerConfigReqV2 = vex_vp2p::dormant::Msg2426;
using PeerConfigRspV2 = vex_vp2p::dormant::Msg2427;

}  // namespace kelt::pcdn

namespace vex_vp2p::p2p {

using P2pHeartBeatReq = dormant::Msg10000;
using P2pHeartBeatRsp = dormant::Msg10001;
using P2pPeerListQueryReq = dormant::Msg10002;
using P2pPeerListQueryRsp = dormant::Msg10003;
using P2pExtInfo = dormant::Msg10004;

}  // namespace vex_vp2p::p2p
