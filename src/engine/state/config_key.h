#pragma once

#include <cstdint>

// Every configuration key that has a reader: name, number on the wire, built-in default.
// The tracker can push any 32-bit value for any key, so a reader must survive 0 and huge values; the keys that have a
// workable range are read through engine/state/config_bounds.h.
// docs/configuration.md is the operator's copy of this table; a test keeps the two in step.
// clang-format off
#define PCDN_CONFIG_KEYS(KEY) \
  /* Engine */ \
  KEY(kServerPeerSwitch, 1, 0)                  /* switch: peers may be used at all */ \
  KEY(kPeersOnMobile, 8, 0)                     /* switch: peers may be used on a mobile network */ \
  KEY(kForceP2pSwitch, 514, 0)                  /* switch: client peers count as enabled although the host disabled them */ \
  KEY(kLogLevel, 101, 1)                        /* level: log threshold: 0 debug to 4 error, 5 off */ \
  KEY(kLogDataSha1, 110, 0)                     /* switch: the debug line of each delivered block carries its SHA-1 */ \
  KEY(kLogDebugFlag, 111, 0)                    /* switch: the log file's debug flag */ \
  KEY(kCallbackQueueLimit, 119, 20000)          /* events: above it progress events are dropped; 0 none, else at least 1024 */ \
  KEY(kDeviceCondition, 478, 1)                 /* switch: the device may take part in peer-to-peer work */ \
  KEY(kDeviceResourceCheck, 488, 0)             /* switch: the device condition also checks processors and memory */ \
  KEY(kDeviceMinCpus, 492, 2)                   /* cores: fewest processors of the device condition */ \
  KEY(kDeviceMinMemoryKb, 493, 3000000)         /* kB: least memory of the device condition */ \
  KEY(kStopWaitsForStats, 490, 0)               /* switch: shut-down waits while a statistics report is being sent */ \
  KEY(kStopStatsWaitMs, 491, 2000)              /* ms: longest such wait */ \
  KEY(kProbeIpv6, 571, 1)                       /* switch: probe for IPv6 every 10 s; off keeps IPv6 unused */ \
  /* Scrambling */ \
  KEY(kScrambleTcp, 508, 1)                     /* switch: frames to the login, tracker and statistics servers */ \
  KEY(kScrambleStun, 509, 1)                    /* switch: frames to the NAT-traversal servers */ \
  KEY(kScrambleEdge, 510, 1)                    /* switch: frames to edge nodes */ \
  KEY(kScrambleClient, 511, 0)                  /* switch: frames to client peers */ \
  /* Tasks */ \
  KEY(kMaxTasks, 2, 500)                        /* tasks: most tasks in the task manager */ \
  KEY(kSpeedMarginPercent, 54, 100)             /* %: target speed as a share of the requested speed */ \
  KEY(kShortRangeKiB, 80, 128)                  /* KiB: a range up to this length is marked HTTP-only */ \
  KEY(kUnlimitedSpeed, 144, 0)                  /* switch: the target speed is unlimited */ \
  KEY(kNoDataTimeoutMs, 145, 20000)             /* ms: a task without data for this long fails; 0 never */ \
  KEY(kNoDataTimeoutTicks, 570, 400)            /* ticks: and for at least this many 50 ms ticks */ \
  KEY(kNoDataAltErrorCode, 521, 0)              /* switch: that failure is 0x10009 in place of 0x10008 */ \
  KEY(kSharedTaskAccounting, 519, 1)            /* switch: any task's data counts as progress, but not for an open range that only waits for its size; HTTP links are counted over all tasks */ \
  KEY(kCallbackBacklogLimit, 318, 17000)        /* events: downloads are held back while the callback queue is this long */ \
  KEY(kStrategyPeerOption, 325, 0)              /* switch: answered by the download strategy; nothing acts on it */ \
  KEY(kFetchPeersAtStart, 326, 1)               /* switch: a task asks for peers as it starts */ \
  KEY(kDefaultTargetSpeed, 307, 1536000)        /* B/s: stands in for an unlimited target when HTTP is throttled */ \
  KEY(kCumulativeSpeeds, 452, 1)                /* switch: peer speeds are measured since the start, not over the last window */ \
  KEY(kForceMinHttpSpeed, 459, 0)               /* switch: throttled HTTP keeps a minimum speed */ \
  KEY(kMinHttpSpeed, 460, 524288)               /* B/s: that minimum */ \
  KEY(kLimitResendEntry, 487, 1)                /* switch: the throttle also applies to the resend entry */ \
  KEY(kShortTailBytes, 310, 131072)             /* bytes: a shorter tail is requested with the range before it */ \
  KEY(kResumeIsUrgent, 311, 0)                  /* switch: a resumed whole-file download is urgent */ \
  /* Verification lists */ \
  KEY(kVerifyMinFileSize, 312, 131072)          /* bytes: a list is fetched for files above this size */ \
  KEY(kVerifyPieceSha1, 314, 1)                 /* switch: pieces are checked against their SHA-1 */ \
  KEY(kVerifyPieceSum, 328, 0)                  /* switch: pieces are checked against their byte sum */ \
  /* HTTP entries */ \
  KEY(kHttpRecvTimeoutMs, 73, 3000)             /* ms: receive time-out */ \
  KEY(kHttpConnectTimeoutMs, 76, 3000)          /* ms: connect time-out */ \
  KEY(kHttpCloseAfterUse, 141, 0)               /* switch: connections are not pooled */ \
  KEY(kHttpUseRedirectCache, 456, 1)            /* switch: remembered redirects are used */ \
  KEY(kHttpRangeBytes, 302, 10485760)           /* bytes: longest range of one request */ \
  KEY(kHttpMaxLinks, 303, 1)                    /* links: most requests in flight */ \
  KEY(kHttpMaxSizeLinks, 494, 6)                /* links: most requests in flight before the size is known */ \
  KEY(kHttpUnlimitedTaskLinks, 520, 1)          /* links: requests of a task outside the shared count */ \
  KEY(kHttpMaxLinksPerEntry, 527, 1)            /* links: most requests in flight of one entry */ \
  KEY(kHttpSubCacheBytes, 464, 5242880)         /* bytes: length of an HTTP entry's sub-cache */ \
  KEY(kHttpLimitByRecvSpeed, 309, 1)            /* switch: the throttle caps the receive speed instead of pausing */ \
  KEY(kHttpLimitUsesAverage, 453, 1)            /* switch: the throttle compares the average speed, not the recent one */ \
  KEY(kFogSpeedCheck, 455, 0)                   /* switch: redirects to fog nodes depend on the measured speed */ \
  KEY(kFogSpeedThreshold, 454, 1258291)         /* B/s: speed that they must reach */ \
  KEY(kFogThresholdTenths, 461, 8)              /* 1/10: share of that speed that suffices */ \
  KEY(kFogGraceMs, 457, 5000)                   /* ms: time before the speed is judged */ \
  KEY(kFogReenable, 458, 1)                     /* switch: fog nodes are allowed again once the speed recovers */ \
  /* Peer entry */ \
  KEY(kPeerRangeBytes, 304, 131072)             /* bytes: longest range asked of one peer */ \
  KEY(kPeerSubCacheBytes, 462, 2097152)         /* bytes: length of a peer entry's sub-cache */ \
  KEY(kPeerRangeTimeoutBaseMs, 315, 5000)       /* ms: fixed part of a range's time-out */ \
  KEY(kPeerRangeMinSpeedKiB, 316, 32)           /* KiB/s: speed behind the rest of it; 0 counts as 32 */ \
  KEY(kEdgeStartTimeoutMs, 412, 2000)           /* ms: longest wait of a range for an edge node */ \
  KEY(kClientStartTimeoutMs, 496, 1000)         /* ms: longest wait of a range for a client peer */ \
  KEY(kPauseStopsTransfers, 512, 1)             /* switch: pausing an entry also stops its running transfers */ \
  KEY(kIdleTaskLinks, 543, 1)                   /* links: links that an idle task gets although the budget is used up */ \
  /* Range cache */ \
  KEY(kMinCacheLenKiB, 467, 51200)              /* KiB: a window up to this length starts at its head */ \
  KEY(kCacheAlignBytes, 469, 10485760)          /* bytes: alignment of a window's random start */ \
  KEY(kSubCacheAlignBytes, 470, 1048576)        /* bytes: alignment of a sub-cache's end */ \
  /* Servers */ \
  KEY(kLoginQueryPeriodSec, 4, 10)              /* s: period of the tracker and NAT-traversal address queries */ \
  KEY(kForbidQueryMs, 505, 300000)              /* ms: pause in those queries after the login server forbade them */ \
  KEY(kTrackerHeartbeatSec, 5, 10)              /* s: heartbeat period; 0 counts as 10 */ \
  KEY(kStunPingPeriodSec, 6, 10)                /* s: ping period while the server answers; 0 counts as 3 */ \
  /* Peer nodes */ \
  KEY(kMaxActivePunched, 11, 50)                /* peers: most peers punched by us */ \
  KEY(kMaxPassivePunched, 498, 30)              /* peers: most peers that punched us */ \
  KEY(kPunchFailedKeepSec, 12, 60)              /* s: how long a failed punch is remembered */ \
  KEY(kPeerPingIntervalMs, 17, 3000)            /* ms: ping period of an edge node */ \
  KEY(kPeerHttpPort, 319, 55000)                /* port: of a peer that offers HTTP and names none */ \
  KEY(kUsePeerRangeWindow, 417, 0)              /* switch: a peer's range window decides what it holds */ \
  KEY(kPunchFullCone, 561, 1)                   /* switch: full-cone edge nodes are punched, not taken directly */ \
  /* Resource channels */ \
  KEY(kUseTrackerQueryInterval, 7, 1)           /* switch: the tracker's answer sets the peer query interval */ \
  KEY(kPeerQueryIntervalSec, 13, 10)            /* s: that interval otherwise */ \
  KEY(kNeedPeerNum, 14, 10)                     /* peers: wanted for a resource */ \
  KEY(kPreferredPeerMaxUses, 41, 200)           /* uses: a peer used this often is only a spare */ \
  KEY(kPeerRttLimitPercent, 68, 100)            /* %: round-trip limit of a good peer, as a share of key 529 */ \
  KEY(kChannelIdleSec, 69, 60)                  /* s: a channel unused for this long is deleted */ \
  KEY(kEdgeUrgentPeerNum, 250, 0)               /* peers: with no more edge nodes than this, queries are urgent */ \
  KEY(kEdgeUrgentQueryGapMs, 251, 2000)         /* ms: gap between urgent queries for edge nodes */ \
  KEY(kEdgeQueryIntervalMs, 252, 10000)         /* ms: gap between a task's queries for edge nodes */ \
  KEY(kClientUrgentPeerNum, 500, 10)            /* peers: as key 250, for client peers */ \
  KEY(kClientUrgentQueryGapMs, 501, 2000)       /* ms: as key 251, for client peers */ \
  KEY(kClientQueryIntervalMs, 499, 2000)        /* ms: as key 252, for client peers */ \
  /* Link budget */ \
  KEY(kBudgetMinCycleSec, 32, 10)               /* s: shortest adjustment cycle */ \
  KEY(kBudgetLongCycleSec, 33, 20)              /* s: long cycle; also the window of link samples */ \
  KEY(kBudgetMinRecvPackets, 34, 1000)          /* packets: needed to adjust after a long cycle */ \
  KEY(kBudgetMaxRecvPackets, 35, 2000)          /* packets: needed to adjust before that */ \
  KEY(kBudgetMinLossRate, 39, 500)              /* 1/10000: below this loss the budget rises */ \
  KEY(kBudgetMaxLossRate, 40, 2000)             /* 1/10000: above this loss it falls */ \
  KEY(kEdgeMinLinks, 36, 6)                     /* links: smallest budget for edge nodes */ \
  KEY(kEdgeInitialLinks, 37, 8)                 /* links: first budget for edge nodes */ \
  KEY(kEdgeMaxLinks, 38, 16)                    /* links: largest budget for edge nodes */ \
  KEY(kClientMinLinks, 481, 16)                 /* links: smallest budget for client peers */ \
  KEY(kClientInitialLinks, 482, 32)             /* links: first budget for client peers */ \
  KEY(kClientMaxLinks, 483, 64)                 /* links: largest budget for client peers */ \
  /* Peer transfer */ \
  KEY(kEdgeRemoveRangeCopies, 48, 2)            /* frames: copies of a range removal */ \
  KEY(kEdgeAckIntervalMs, 52, 100)              /* ms: gap between acknowledgement messages */ \
  KEY(kEdgePacketTimeoutMs, 58, 1000)           /* ms: a transfer without a packet for this long fails */ \
  KEY(kEdgeRangeRspTimeoutMs, 61, 700)          /* ms: longest wait for the answer to a range request */ \
  KEY(kEdgeRangeReqResendMs, 62, 300)           /* ms: gap between repeats of that request */ \
  KEY(kEdgeMaxAcksPerPiece, 64, 3)              /* acks: most acknowledgements of one piece */ \
  KEY(kEdgePieceAckPeriodMs, 420, 200)          /* ms: gap between acknowledgements of one piece */ \
  KEY(kEdgePieceAckMinPeriodMs, 65, 300)        /* ms: lower bound of that gap */ \
  KEY(kEdgePieceAckMaxPeriodMs, 66, 500)        /* ms: upper bound of that gap */ \
  KEY(kEdgeTailAckDelayMs, 67, 100)             /* ms: silence after which the last piece's tail is asked for */ \
  KEY(kEdgeTransferDeadlineMs, 220, 3000)       /* ms: longest transfer */ \
  KEY(kEdgeHandOverTimeoutMs, 418, 3000)        /* ms: a transfer that hands nothing up for this long fails */ \
  KEY(kEdgeRequestFlag, 518, 1)                 /* switch: range requests to edge nodes carry the edge flag */ \
  KEY(kClientRemoveRangeCopies, 531, 2)         /* frames: as key 48, for client peers */ \
  KEY(kClientAckIntervalMs, 534, 100)           /* ms: as key 52, for client peers */ \
  KEY(kClientPacketTimeoutMs, 532, 1000)        /* ms: as key 58, for client peers */ \
  KEY(kClientRangeRspTimeoutMs, 529, 700)       /* ms: as key 61, for client peers */ \
  KEY(kClientRangeReqResendMs, 530, 300)        /* ms: as key 62, for client peers */ \
  KEY(kClientMaxAcksPerPiece, 535, 3)           /* acks: as key 64, for client peers */ \
  KEY(kClientPieceAckPeriodMs, 539, 200)        /* ms: as key 420, for client peers */ \
  KEY(kClientPieceAckMinPeriodMs, 536, 300)     /* ms: as key 65, for client peers */ \
  KEY(kClientPieceAckMaxPeriodMs, 537, 500)     /* ms: as key 66, for client peers */ \
  KEY(kClientTailAckDelayMs, 538, 100)          /* ms: as key 67, for client peers */ \
  KEY(kClientTransferDeadlineMs, 533, 3000)     /* ms: as key 220, for client peers */ \
  KEY(kClientHandOverTimeoutMs, 540, 3000)      /* ms: as key 418, for client peers */ \
  KEY(kHandOverPackets, 200, 32)                /* packets: received data is handed up in batches of this many */ \
  KEY(kHandOverIntervalMs, 201, 100)            /* ms: or after this long */ \
  /* Statistics */ \
  KEY(kConfigVersion, 0, 0)                     /* number: echoed in every counter report */ \
  KEY(kReportPeriodSec, 103, 60)                /* s: report period; 0 counts as 60 */ \
  KEY(kSkipIdleReports, 107, 1)                 /* switch: no report for a period without tasks and data */ \
  KEY(kUpdateSpeedMode, 135, 0)                 /* number: echoed in a task's completion text */ \
  KEY(kAdjustSpeedRate, 136, 100)               /* number: echoed in a task's completion text */ \
  KEY(kFlowSamplePerMille, 506, 1)              /* (k+1)/1001, 0 none: share of flow records reported */ \
  KEY(kFlowQueueLimit, 507, 20)                 /* records: most flow records waiting for a report */ \
  KEY(kFlowEdgeInfo, 522, 1)                    /* switch: flow records carry the edge-node counters */ \
  KEY(kFlowClientInfo, 523, 1)                  /* switch: flow records carry the client-peer counters */ \
  KEY(kReportNowMinBytes, 541, 65536)           /* bytes: the end of a task this long triggers a report */ \
  KEY(kFlowMinBytes, 542, 0)                    /* bytes: shorter tasks leave no flow record */ \
  /* Resource buffers */ \
  KEY(kResBufferNeedsFreeDisk, 449, 0)          /* switch: a shared buffer needs free disk space */ \
  KEY(kResBufferFreeDiskMiB, 450, 4096)         /* MiB: that space */ \
  KEY(kResBufferCachePercent, 451, 100)         /* %: share of the cache size that all windows may use */ \
  KEY(kResBufferCacheLimitKiB, 497, 1048576)    /* KiB: upper limit of all windows together */ \
  KEY(kResBufferWindowPercent, 466, 100)        /* %: a window's length as a share of its range */ \
  KEY(kResBufferUseMinCacheLen, 468, 1)         /* switch: the configured window length is key 467 */ \
  KEY(kResBufferMinReportBytes, 484, 10485760)  /* bytes: shortest cached span that is reported */ \
  KEY(kResBufferKeepKiB, 528, 51200)            /* KiB: a buffer that spans this much is not destroyed */ \
  KEY(kResBufferMinRangeKiB, 548, 10240)        /* KiB: shortest range that activates a buffer */
// clang-format on

namespace kelt_pcdn::main_access {

enum class ConfigKey : uint32_t {
#define PCDN_ENUMERATOR(name, number, value) name = (number),
  PCDN_CONFIG_KEYS(PCDN_ENUMERATOR)
#undef PCDN_ENUMERATOR
};

struct ConfigDefault {
  uint32_t key;
  int32_t value;
};

// clang-format off
inline constexpr ConfigDefault kConfigDefaults[] = {
#define PCDN_DEFAULT(name, number, value) {(number), (value)},
    PCDN_CONFIG_KEYS(PCDN_DEFAULT)
#undef PCDN_DEFAULT
    // Keys that the tracker knows and this engine only stores.
    {3, 10}, {9, 1}, {15, 32000}, {16, 3}, {42, 1000}, {43, 3000}, {44, 200}, {45, 3}, {46, 500},
    {47, 200}, {51, 4}, {53, 500}, {55, 100}, {59, 100}, {60, 300}, {63, 4}, {71, 2}, {72, 4},
    {74, 5}, {75, 60}, {77, 50}, {78, 10}, {79, 3}, {81, 2048}, {82, 1}, {83, 1}, {84, 2}, {85, 5},
    {86, 1}, {87, 100}, {88, 1}, {104, 0}, {105, 1}, {106, 0}, {108, 1}, {109, 0}, {112, 1},
    {113, 0}, {114, 0}, {115, 1}, {117, 256}, {118, 0}, {120, 3}, {131, 1}, {132, 0}, {133, 1},
    {134, 0}, {137, 0}, {142, 1}, {143, 1}, {151, 0}, {152, 1440}, {153, 10}, {154, 0}, {155, 1},
    {156, 2}, {202, 1024}, {203, 1000}, {204, 3000}, {205, 2000}, {221, 1}, {222, 1},
    {301, 10485760}, {305, 4}, {306, 524288000}, {308, 100000}, {317, 8000}, {320, 1}, {321, 1},
    {322, 1}, {323, 32768}, {327, 1}, {411, 1}, {413, 500}, {414, 2}, {415, 5}, {416, 4},
    {419, 700}, {422, 0}, {425, 0}, {426, 1}, {427, 2}, {428, 3}, {429, 6}, {430, 10}, {431, 5000},
    {432, 15000}, {433, 400}, {434, 10485760}, {435, 500}, {436, 1500}, {437, 3000}, {438, 2},
    {439, 30}, {440, 2}, {441, 20}, {442, 1}, {443, 10000}, {444, 32}, {445, 30}, {446, 100},
    {447, 3}, {448, 3}, {463, 2097152}, {465, 0}, {471, 10485760}, {472, 10485760}, {473, 5},
    {474, 30}, {475, 20}, {476, 15}, {477, 100}, {479, 400}, {480, 0}, {485, 0}, {486, 30},
    {489, 400}, {495, 4}, {502, 1}, {503, 1}, {504, 1048576}, {513, 0}, {515, 21}, {516, 1},
    {517, 1}, {524, 0}, {525, 32768}, {526, 1}, {544, 1}, {545, 1}, {546, 5000}, {547, 1048576},
    {549, 1}, {550, 0}, {551, 1}, {552, 1}, {553, 100}, {554, 15}, {555, 0}, {556, 1}, {557, 0},
    {558, 1}, {559, 1}, {560, 1}, {562, 1}, {563, 0}, {564, 0}, {565, 500}, {566, 43200},
    {567, 3600}, {568, 0}, {569, 0}, {572, 0}, {573, 20}, {574, 0}, {575, 0},
};
// clang-format on

}  // namespace kelt_pcdn::main_access
