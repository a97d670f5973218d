#include "task/data_verify.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "base/time_stamp.h"
#include "engine/state/server_config.h"
#include "platform/clock.h"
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

class DataVerifyFetch : public testing::Test {
 protected:
  DataVerifyFetch() { unsetenv("http_proxy"); }

  static SdkInitParam listsAt(const testnet::Origin& server) {
    SdkInitParam param;
    param.settings.verifyBaseUrl = server.url("lists/");
    return param;
  }
  // The first answers of each kind, and then the list.
  void answerFirstWith(const std::string& name, std::vector<std::string> failures) {
    server_.addScript(name + ".verify", [this, failures](const auto& /*request*/, const auto& connection) {
      const size_t turn = asked_++;
      if (turn >= failures.size()) return static_cast<void>(connection.send(ok("12;34;32768")));
      if (failures[turn].empty()) return connection.hold();  // beyond the time-out
      connection.send(failures[turn]);
    });
  }
  static std::string ok(std::string_view body) {
    return formatText("HTTP/1.1 200 OK\r\nContent-Length: %u\r\n\r\n%s", body.size(), body);
  }
  bool waitForFailure(const DataVerify& list, size_t asked) const {
    return test::waitUntil([&] { return asked_ == asked && list.hasFailed(); });
  }

  testnet::Origin server_{testnet::ownIp(1)};
  std::atomic<size_t> asked_ = 0;
};

const std::string k503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";

TEST_F(DataVerifyFetch, IsMadeOnceForEachFileNameAndAgainByTheNextStartAfterAFailure) {
  const struct {
    const char* what;
    std::string answer;  // Empty for none at all.
    bool endsByTimeOut = false;
  } failures[] = {
      {"refused", k503},
      {"missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"silent", "", true},
      {"no list", ok("abc")},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n12;3", true},
  };
  std::vector<std::string> answers;
  for (const auto& failure : failures) answers.push_back(failure.answer);
  answerFirstWith("song", answers);
  server_.addDocument("movie.verify", "12;34;32768");
  platform::ManualClock clock;
  const test::RunningCore core(listsAt(server_));

  DataVerifyMgr lists;
  const auto movie = lists.NewDataVerify("movie");
  ASSERT_TRUE(test::waitUntil([&] { return movie->isReady(); }));
  const auto song = lists.NewDataVerify("song");
  for (size_t turn = 0; turn < std::size(failures); ++turn) {
    // Time moves on only once the request is where nothing but the time-out can end it.
    const auto hasFailed = [&, asked = turn + 1, moves = failures[turn].endsByTimeOut] {
      if (moves && asked_ == asked) clock.advance(1000);
      return asked_ == asked && song->hasFailed();
    };
    ASSERT_TRUE(test::waitUntil(hasFailed)) << failures[turn].what;
    EXPECT_EQ(lists.NewDataVerify("song"), song);
  }
  EXPECT_TRUE(test::waitUntil([&] { return song->isReady(); }));
  EXPECT_EQ(lists.NewDataVerify("movie"), movie);
  EXPECT_EQ(server_.requests().size(), std::size(failures) + 2);
}

TEST_F(DataVerifyFetch, IsMadeAgainForAWaiterAfterAPauseThatDoublesUpToItsLimit) {
  const uint32_t pauses[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  answerFirstWith("song", std::vector<std::string>(std::size(pauses) + 1, k503));
  const platform::ManualClock clock(platform::ManualClock::Mode::kFrozen);
  const test::RunningCore core(listsAt(server_));

  DataVerifyMgr lists;
  const auto song = lists.NewDataVerify("song");
  const uint32_t failedAt = nowMs();
  for (size_t failures = 1; failures <= std::size(pauses); ++failures) {
    ASSERT_TRUE(waitForFailure(*song, failures));
    const uint32_t pause = pauses[failures - 1];
    song->fetchAgainWhenDue(failedAt + pause - 1);
    EXPECT_TRUE(song->hasFailed()) << pause;
    song->fetchAgainWhenDue(failedAt + pause);  // The next round waits for its answer.
  }
  ASSERT_TRUE(waitForFailure(*song, std::size(pauses) + 1));
  song->fetchAgainIfFailed();  // A new start does not wait.
  EXPECT_TRUE(test::waitUntil([&] { return song->isReady(); }));
  EXPECT_EQ(asked_, std::size(pauses) + 2);
}

TEST_F(DataVerifyFetch, ThatIsCancelledIsMadeAgainByTheNextStart) {
  answerFirstWith("song", {""});
  const test::RunningCore core(listsAt(server_));
  DataVerifyMgr lists;
  const auto song = lists.NewDataVerify("song");
  ASSERT_TRUE(test::waitUntil([&] { return asked_ == 1; }));
  song->cancelHttp();
  EXPECT_TRUE(song->hasFailed());
  lists.NewDataVerify("song");
  EXPECT_TRUE(test::waitUntil([&] { return song->isReady(); }));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
