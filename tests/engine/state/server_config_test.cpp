/*
 * Checks the table of numeric keys behind ServerConfig: its defaults and their printout, what a
 * reset undoes, and how far keys outside the defaults can fill it. The last test needs no
 * instance: it compares the macro list of keys with the documentation file.
 */
#include "engine/state/server_config.h"

#include <gtest/gtest.h>

#include <set>

#include "base/format.h"
#include "support/log_capture.h"

namespace kelt_pcdn::main_access {
namespace {

TEST(ServerConfig, StartsWith305DistinctDefaultsAndPrintsThemInOrder) {
  const test::LogCapture log;
  const ServerConfig config;
  std::set<uint32_t> keys;
  for (const ConfigDefault& entry : kConfigDefaults) EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
  EXPECT_EQ(keys.size(), 305U);
  EXPECT_FALSE(config.isOn(ConfigKey::kServerPeerSwitch));
  EXPECT_EQ(config.GetConfig(ConfigKey::kMaxTasks), 500U);
  EXPECT_EQ(config.GetConfig(505), 300000U);
  EXPECT_EQ(config.GetConfig(10), 0U);

  config.PrintConfigs();
  const std::string text = log.finish();
  // Each search starts at the previous match and the set iterates in ascending order, so a line
  // printed out of key order is not found.
  size_t position = 0;
  for (const uint32_t key : keys) {
    position = text.find(formatText("print config %u -> %u", key, config.GetConfig(key)), position);
    ASSERT_NE(position, std::string::npos) << key;
  }
}

TEST(ServerConfig, ResetRestoresDefaultsAndKeepsForeignKeys) {
  ServerConfig config;
  config.SetConfig(ConfigKey::kMaxTasks, -1);
  config.SetConfig(1000, 5);
  EXPECT_EQ(config.GetConfig(ConfigKey::kMaxTasks), UINT32_MAX);

  config.ResetConfigs();
  EXPECT_EQ(config.GetConfig(ConfigKey::kMaxTasks), 500U);
  EXPECT_EQ(config.GetConfig(1000), 5U);
}

TEST(ServerConfig, InventedKeysCannotGrowTheTableForEverOrLockOutKnownOnes) {
  ServerConfig config;
  // Adds keys from 1000 up until one is refused; the assertion fails once 9000 of them were
  // accepted.
  uint32_t key = 1000;
  while (config.SetConfig(key, 1)) ASSERT_LT(++key, 10000U);
  EXPECT_TRUE(config.SetConfig(ConfigKey::kServerPeerSwitch, 1));
  EXPECT_TRUE(config.isOn(ConfigKey::kServerPeerSwitch));
}

TEST(ServerConfig, TheDocumentListsEveryNamedKeyWithItsDefault) {
  const std::string document = test::readFile(PCDN_DOCS_DIR "/configuration.md");
// Compares the spelling of the macro arguments, not their values, so the document must write a
// default exactly as the key list does.
#define EXPECT_ROW(name, number, value) \
  EXPECT_NE(document.find("| " #number " | `" #name "` | " #value " |"), std::string::npos) << #name;
  PCDN_CONFIG_KEYS(EXPECT_ROW)
}

}  // namespace
}  // namespace kelt_pcdn::main_access
