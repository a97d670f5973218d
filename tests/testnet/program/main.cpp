// pcdn-testnet: the test network on loopback, for the demo and for trying a host by hand.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "testnet/content.h"
#include "testnet/test_network.h"

namespace {

constexpr const char* kUsage = R"(usage: pcdn-testnet serve NAME BYTES [COMMAND]
       pcdn-testnet print NAME BYTES [FIRST]

serve  Runs the servers, an origin and four edge nodes that hold a made-up resource of that name and size, for as long
       as the shell command runs. Its environment leads an engine there, and PCDN_URL is the resource's address.
       Without a command, prints that environment and runs until Ctrl-C.
print  Writes the bytes of that resource, from the offset FIRST on, to the standard output.
)";
constexpr size_t kEdgeNodes = 4;
constexpr size_t kMiB = 1 << 20;

std::optional<uint64_t> parseSize(std::string_view text) {
  uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return size;
}

int print(const std::string& name, uint64_t size, uint64_t first) {
  const testnet::Content content(name);
  for (uint64_t offset = first; offset < size; offset += kMiB) {
    const std::string bytes = content.bytes(offset, static_cast<size_t>(std::min<uint64_t>(kMiB, size - offset)));
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return EXIT_FAILURE;
  }
  return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

void printShares(testnet::TestNetwork& network) {
  for (size_t i = 0; i < network.edgeCount(); ++i) {
    const auto served = static_cast<double>(network.edge(i).counters().bytesServed);
    std::printf("edge node %zu served %.1f MiB\n", i + 1, served / kMiB);
  }
}

int serve(const std::string& name, uint64_t size, const char* command) {
  testnet::TestNetwork network({.edgeNodes = kEdgeNodes});
  network.addResource(name, size);
  auto variables = network.environment();
  variables["PCDN_APP_ID"] = std::to_string(network.appId());
  variables["PCDN_URL"] = network.url(name);

  if (command == nullptr) {
    for (const auto& [variable, value] : variables) std::printf("export %s='%s'\n", variable.c_str(), value.c_str());
    std::puts("unset http_proxy");
    std::fflush(stdout);
    for (;;) pause();
  }
  for (const auto& [variable, value] : variables) setenv(variable.c_str(), value.c_str(), 1);
  unsetenv("http_proxy");
  const int status = std::system(command);
  printShares(network);
  return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::string_view verb = argc > 1 ? argv[1] : "";
  const std::optional<uint64_t> size = argc > 3 ? parseSize(argv[3]) : std::nullopt;
  const std::optional<uint64_t> first = argc > 4 ? parseSize(argv[4]) : 0;
  if (size && first && verb == "print" && argc <= 5) return print(argv[2], *size, *first);
  if (size && verb == "serve" && argc <= 5) return serve(argv[2], *size, argv[4]);
  std::fputs(kUsage, verb == "--help" ? stdout : stderr);
  return verb == "--help" ? 0 : 2;
} catch (const std::exception& error) {
  std::fprintf(stderr, "pcdn-testnet: %s\n", error.what());
  return EXIT_FAILURE;
}
