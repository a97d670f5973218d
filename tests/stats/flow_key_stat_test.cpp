#include "stats/flow_key_stat.h"

#include <gtest/gtest.h>

namespace kelt_pcdn::main_access {
namespace {

TEST(FlowKeyStat, NumbersKeepTheWidthOfTheirField) {
  FlowKeyStat flow;
  flow.set(FlowField::kHttpReqCode, static_cast<uint64_t>(-1));
  flow.set(FlowField::kTskREnd, uint64_t{5} << 30);
  flow.add(FlowField::kHttpCompBytes, uint64_t{1} << 32);
  flow.add(FlowField::kHttpCompBytes, 50);

  const auto fields = flow.fields();
  EXPECT_EQ(fields.size(), 55U);
  EXPECT_EQ(fields.at("HttpReqCode"), "4294967295");
  EXPECT_EQ(fields.at("TskREnd"), "5368709120");
  EXPECT_EQ(fields.at("HttpCompBytes"), "4294967346");
  EXPECT_EQ(fields.at("QryPeerRet"), "-1");
}

TEST(FlowKeyStat, TheTextFormIsOrderedBoundedAndFreeOfPasswords) {
  FlowKeyStat flow;
  flow.set(FlowField::kHttpUrl, "http://user:secret@host/a");
  flow.set(FlowField::kHttp302Url, "http://user:secret@other/a");
  const std::string text = flow.toString();
  EXPECT_TRUE(text.starts_with(" {  {ALevel,0} {BillId,0} {CacheFrontOff,18446744073709551615}")) << text;
  EXPECT_TRUE(text.ends_with(" {UseHttp,0} } ")) << text;
  EXPECT_NE(text.find("@host/a}"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);

  flow.set(FlowField::kDebugStr, std::string(5000, 'x'));
  EXPECT_LE(flow.toString().size(), 2048U);
}

}  // namespace
}  // namespace kelt_pcdn::main_access
