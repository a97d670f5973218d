#include "engine/state/sdk_info.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/file.h"
#include "protocol/field_types.h"
#include "support/temp_dir.h"

namespace kelt_pcdn::main_access {
namespace {

constexpr uint64_t kMac = 0x665544332211;

std::string bytesOf(uint64_t number) { return {reinterpret_cast<const char*>(&number), sizeof number}; }

class SdkInfoTest : public testing::Test {
 protected:
  SdkInfoTest() { param_.logDir = dir_.path(); }

  uint64_t start() {
    SdkInfo info;
    info.init(param_);
    return info.getMyId();
  }

  test::TempDir dir_;
  const std::string id_file_ = dir_ / "vodPcdnBRixPeerId.log";
  SdkInitParam param_;
};

TEST_F(SdkInfoTest, WithoutAMacEveryStartMakesAndStoresANewId) {
  test::writeFile(id_file_, bytesOf(42));
  const uint64_t id = start();
  EXPECT_NE(id, 42U);
  EXPECT_EQ(test::readFile(id_file_), bytesOf(id));
}

TEST_F(SdkInfoTest, WithAMacOnlyAnIdOfThatMacIsKept) {
  param_.mac = kMac;
  test::writeFile(id_file_, bytesOf(0xFFFF000000000000 | kMac));
  EXPECT_EQ(start(), 0xFFFF000000000000 | kMac);

  for (const std::string& stored : {bytesOf(kMac + 1), bytesOf(kMac).substr(0, 7), std::string()}) {
    test::writeFile(id_file_, stored);
    const uint64_t id = start();
    EXPECT_EQ(id & 0xFFFFFFFFFFFF, kMac);
    EXPECT_EQ(test::readFile(id_file_), bytesOf(id));
  }
}

TEST_F(SdkInfoTest, TestPeersHaveFixedIdsAndNoIdFile) {
  param_.testPeerMode = SdkInitParam::TestPeerMode::kFirst;
  EXPECT_EQ(start(), 11111U);
  param_.testPeerMode = SdkInitParam::TestPeerMode::kSecond;
  EXPECT_EQ(start(), 22222U);
  EXPECT_FALSE(platform::pathExists(id_file_));
}

TEST_F(SdkInfoTest, ReportStampIsCreatedInTheFallbackDirectoryAndSurvivesARestart) {
  param_.logDir = "";
  param_.settings.identityDir = dir_ / "not/yet/";
  SdkInfo first;
  first.init(param_);
  EXPECT_EQ(test::readFile(dir_ / "not/yet/vodPcdnBRixreportLogStamp.log"), bytesOf(0));
  first.setReportLogStamp(0x1122334455);

  SdkInfo second;
  second.init(param_);
  EXPECT_EQ(second.getReportLogStamp(), 0x1122334455U);
}

TEST_F(SdkInfoTest, AWorkingDirectoryThatCannotBeMadeLeavesTheFilesToTheIdentityDirectory) {
  test::writeFile(dir_ / "file", "");
  param_.logDir = dir_ / "file/below";
  param_.settings.identityDir = dir_ / "identity";
  start();
  EXPECT_TRUE(platform::pathExists(dir_ / "identity/vodPcdnBRixPeerId.log"));
  EXPECT_TRUE(platform::pathExists(dir_ / "identity/vodPcdnBRixreportLogStamp.log"));
}

TEST_F(SdkInfoTest, ReadersSeeWholeValuesWhileTheLoginChangesThem) {
  param_.appId = 7;
  SdkInfo info;
  info.init(param_);
  std::thread writer([&] {
    for (uint8_t round = 1; round < 200; ++round) {
      info.setLoginInfo(std::string(round, static_cast<char>(round)), round, round);
      info.setNatIp(round);
    }
  });
  for (int round = 0; round < 200; ++round) {
    const std::string token = info.getPeerIdent().token;
    EXPECT_EQ(token, std::string(token.size(), static_cast<char>(token.size())));
    EXPECT_LT(info.getLocalAddr().natIp + info.getIsp(), 400U);
  }
  writer.join();

  const vex_vp2p::PeerIdent ident = info.getPeerIdent();
  EXPECT_EQ(std::tuple(ident.sdkVersion, ident.appId, ident.peerId, ident.token.size()),
            std::tuple(200001U, 7U, info.getMyId(), size_t{199}));
}

}  // namespace
}  // namespace kelt_pcdn::main_access
