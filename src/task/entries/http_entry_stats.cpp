/*
 * Turns the life of an HTTP request into counters and flow fields. The header is accounted once
 * and each piece of body as it comes; then either the success or the failure method closes the
 * request. Most counters are chosen by the request's edge type, which is read from the response
 * header, so a request that fails before its header counts under the default type 0.
 */
#include "task/entries/http_entry_stats.h"

#include "base/utils.h"
#include "engine/state/http_stats.h"

namespace kelt_pcdn::main_access {
namespace {

// From the name lookup to the last byte, on the connection that brought the body.
uint32_t transferMs(const common::PieceStat& stat) {
  // Both marks must come from the same timeline. After a redirect, taking the start from the first
  // one would add the time spent on being redirected.
  const auto& marks = (stat.redirectCount != 0 ? stat.redirectTimeline : stat.timeline).marks();
  return Utils::strToUint32(marks.at("DataEndT")) - Utils::strToUint32(marks.at("DnsT"));
}

}  // namespace

std::string timelineToString(const common::PieceStat::Timeline& timeline, std::string_view entrySeparator,
                             std::string_view valueSeparator) {
  std::string text;
  for (const auto& [name, value] : timeline.marks()) {
    // The separator goes between marks only. With "@@" and "=", the marks DataEndT 250 and DnsT
    // 100 become "DataEndT=250@@DnsT=100".
    if (!text.empty()) text += entrySeparator;
    text.append(name).append(valueSeparator).append(value);
  }
  return text;
}

void HttpEntryStats::AccountSubCache(uint64_t length) const {
  // Not split by edge type, because no server has answered for the new sub-cache yet.
  counters_.add(TaskStat::kHttpSubCacheBytes, length);
  addFlow(FlowField::kHttpCacheSizeB, length);
}

void HttpEntryStats::AccountHeaderStats(const HttpTask& request, uint32_t now) const {
  count(request, TaskStat::kHttpResponses);
  if (request.redirectCost != 0) count(request, TaskStat::kHttpRedirects);
  count(request, TaskStat::kHttpRedirectMs, request.redirectCost);
  count(request, TaskStat::kHttpFirstPacketMs, request.firstPacketCost);
  count(request, TaskStat::kHttpHeaderMs, Utils::elapsed(request.startTime, now, 1));
  if (request.isResend) {
    count(request, TaskStat::kHttpResentResponses);
    // Adds the length asked for as soon as the header is in, whereas kHttpResentBytes grows with
    // the bytes that really arrive.
    addFlow(FlowField::kHttpRsdBytes, request.rangeLength());
  }
}

void HttpEntryStats::AccountDataStats(const HttpTask& request, uint64_t length) const {
  // Bytes count on arrival, so those of a request that fails later are included.
  // kHttpCompletedBytes leaves them out.
  counters_.add(byRequestType(GlobalStat::kHttpRecvBytes, request.edgeType), length);
  if (request.isResend) count(request, TaskStat::kHttpResentBytes, length);
}

void HttpEntryStats::AccountSuccessStats(const HttpTask& request, const common::PieceStat& stat, uint32_t now) const {
  const uint32_t cost = Utils::elapsed(request.startTime, now, 1);
  throughput_.add(request.receivedBytes, cost);
  count(request, TaskStat::kHttpCompletedBytes, request.receivedBytes);
  count(request, TaskStat::kHttpCompletedMs, cost);
  count(request, TaskStat::kHttpTransferMs, transferMs(stat));
  addFlow(FlowField::kHttpCompBytes, request.rangeLength());
}

void HttpEntryStats::AccountFailedStats(const HttpTask& request, uint32_t code) const {
  // Only the part that never came counts as lost. If 400 bytes of the range 1000-1999 arrived,
  // `nextOffset` is 1400 and 600 bytes are missing.
  const uint64_t missing = request.rangeEnd - request.nextOffset + 1;
  count(request, TaskStat::kHttpFailures);
  if (const TaskStat ofCode = httpClientErrorStat(code); ofCode != TaskStat::kNone) count(request, ofCode);
  addFlow(FlowField::kHttpErrBytes, missing);
  if (request.isResend) {
    count(request, TaskStat::kHttpResentFailures);
    addFlow(FlowField::kHttpRsdErrBytes, missing);
  }
}

void HttpEntryStats::WriteFlowFields(const HttpTask& request, const common::PieceStat& stat) const {
  const auto set = [this](FlowField field, const auto& value) { counters_.current().setFlow(task_id_, field, value); };
  set(FlowField::kHttpRStart, stat.rangeStart);
  set(FlowField::kHttpREnd, stat.rangeEnd);
  set(FlowField::kHttpErrCode, stat.errCode);
  set(FlowField::kHttpLinkState, stat.linkState);
  set(FlowField::kHttpReqCode, stat.statusCode);
  set(FlowField::kHttpConnCnt, stat.connCount);
  set(FlowField::kHttpConnCost, stat.connCost);
  set(FlowField::kHttpFirstCost, stat.firstPacketCost);
  set(FlowField::kHttpTotalCost, stat.totalCost);
  set(FlowField::kHttpUrl, stat.url);
  set(FlowField::kHttpSock, stat.socket);
  set(FlowField::kHttpIp, stat.ip);
  set(FlowField::kHttpPort, stat.port);
  set(FlowField::kHttp302Cnt, stat.redirectCount);
  set(FlowField::kHttp302Url, stat.redirectUrl);
  set(FlowField::kHttp302FromCache, stat.redirectFromCache);
  set(FlowField::kHttpStat1, timelineToString(stat.timeline, "@@", "="));
  set(FlowField::kHttpStat2, timelineToString(stat.redirectTimeline, "@@", "="));
  set(FlowField::kHttpType, request.edgeType);
  // The first test keeps the length from wrapping below zero, the second avoids a division by
  // zero. If either fails, the speed field is not written. Bytes per millisecond equal KB/s:
  // 1,000,000 bytes at a cost of 500 give 2000.
  if (stat.rangeStart <= stat.rangeEnd && stat.totalCost != 0) {
    set(FlowField::kHttpSpeedKBs, (stat.rangeEnd - stat.rangeStart + 1) / stat.totalCost);
  }
}

}  // namespace kelt_pcdn::main_access
