#include "task/data_verify.h"

#include <gtest/gtest.h>

#include "engine/state/server_config.h"
#include "support/running_core.h"
#include "task/data_verify_mgr.h"
#include "testnet/origin.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr std::string_view kPiece = "\x01\x02\xFF";  // its bytes add up to 258

// The record has made no request, which is how it looks to an answer that comes before the request's id is stored.
void answer(DataVerify& record, std::string_view part, int64_t contentLength, int status = 200) {
  auto data = std::make_shared<common::MemBuffer>();
  data->append(part);
  record.OnHttpResponse(std::make_shared<http_client::_HttpResponse>(
      http_client::_HttpResponse{.id = 5, .contentLength = contentLength, .status = status, .data = data}));
}

void answer(DataVerify& record, std::string_view list) { answer(record, list, std::ssize(list)); }

TEST(DataVerify, TheLastEntryOfAWholeListIsThePieceSize) {
  const std::pair<std::string_view, uint64_t> cases[] = {
      {"0a1b2c3d;1234;32768", 32768}, {"1;;2;", 2}, {"abc;xyz", 0}, {";;", 0}, {"1;99999999999999999999999", 0},
  };
  for (const auto& [list, pieceSize] : cases) {
    DataVerify record;
    answer(record, list.substr(0, 1), std::ssize(list));
    EXPECT_FALSE(record.isReady());
    answer(record, list.substr(1), -1);
    EXPECT_EQ(record.isReady(), pieceSize != 0) << list;
    EXPECT_TRUE(record.isPieceSizeMatch(pieceSize));
    EXPECT_EQ(record.isPieceSizeMatch(pieceSize + 1), pieceSize == 0) << list;
  }
}

TEST(DataVerify, AnErrorPageOrABodyOfUnknownLengthIsNoList) {
  DataVerify refused;
  answer(refused, "404", 3, 404);
  EXPECT_FALSE(refused.isReady());
  DataVerify chunked;
  answer(chunked, "12;3", -1);
  EXPECT_FALSE(chunked.isReady());
}

TEST(DataVerify, EachCheckReadsTheEntriesOfItsLengthUnderItsOwnSwitch) {
  const test::RunningCore core;
  core->getServerConfig().SetConfig(ConfigKey::kVerifyPieceSum, 1);
  const struct {
    const char* entry;
    bool sha1, sum;
  } cases[] = {{"d292e8e5", true, false}, {"00000258", false, true}, {"0258", true, true},   {"58", true, true},
               {"0259", true, false},     {"59", true, false},       {"0000259", true, true}};
  for (const auto& c : cases) {
    DataVerify record;
    answer(record, std::string("x;") + c.entry + ";3");
    EXPECT_EQ(record.verifyPieceSha1(1, kPiece), c.sha1) << c.entry;
    EXPECT_EQ(record.verifyPieceSum(1, kPiece), c.sum) << c.entry;
    EXPECT_TRUE(record.verifyPieceSha1(3, kPiece) && record.verifyPieceSum(3, kPiece));
  }

  DataVerify record;
  answer(record, "ffffffff;3");
  core->getServerConfig().SetConfig(ConfigKey::kVerifyPieceSha1, 0);
  core->getServerConfig().SetConfig(ConfigKey::kVerifyPieceSum, 0);
  EXPECT_TRUE(record.verifyPieceSha1(0, kPiece) && record.verifyPieceSum(0, kPiece));
}

TEST(DataVerify, AListIsFetchedOnceForEachFileName) {
  testnet::Origin server(testnet::ownIp(1));
  server.addDocument("movie.verify", "12;34;32768");
  unsetenv("http_proxy");
  SdkInitParam param;
  param.settings.verifyBaseUrl = server.url("lists/");
  const test::RunningCore core(param);

  DataVerifyMgr lists;
  const auto movie = lists.NewDataVerify("movie");
  const auto missing = lists.NewDataVerify("missing");
  EXPECT_TRUE(test::waitUntil([&] { return movie->isReady(); }));
  EXPECT_TRUE(core.waitForLog("data check file download failed , err reason: !"));
  EXPECT_FALSE(missing->isReady());
  EXPECT_EQ(lists.NewDataVerify("movie"), movie);
  EXPECT_EQ(lists.NewDataVerify("missing"), missing);
  EXPECT_EQ(server.requests().size(), 2U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
