// pcdn-fetch: downloads one resource, or a range of it, into a file.
// Offsets past 2 GiB, on a 32-bit system too, whatever flags the build passes.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <fcntl.h>
#include <limits.h>
#include <pcdn/down_engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <string_view>

#include "sink.h"

namespace {

constexpr const char* kUsage = R"(usage: pcdn-fetch URL -o FILE [--range FIRST-LAST]

Downloads URL from the edge nodes of a peer-assisted network. FILE appears only once it is whole.

  -o FILE              where to put it: a new file or a regular one, also through a link; anything else is refused
  -o -                 to standard output instead, in order: blocks that come early wait in memory up to 4 MiB,
                       the rest in a file without a name in TMPDIR (or /tmp); the summary goes to standard error
  --range FIRST-LAST   only these bytes, both included; without LAST, up to the end (not for an https URL)
  --help               this text

PCDN_LOGIN_HOST names the network's login server, and PCDN_APP_ID the application as the network knows it.
)";
constexpr double kMiB = 1 << 20;

// Empty strings mean "not given": parseOptions refuses to go on while either is empty. The
// defaults of the two numbers ask for the whole resource, since 0 to kOpenRangeEnd is the open
// range from the first byte.
struct Options {
  std::string url;
  std::string output;
  uint64_t first = 0;
  uint64_t last = orvane_pcdn::kOpenRangeEnd;
};

constexpr std::string_view kStandardOutput = "-";

using fetch::Sink;
using fetch::systemError;

// Shared with the callbacks, which come on a thread of the engine.
struct Download {
  // onData needs it to stop its own task when the sink fails.
  orvane_pcdn::IDownEngine* engine;
  Sink& sink;
  uint64_t first;
  // Atomic, like `received`, because the engine's thread writes it while awaitEnd reads it for the
  // progress bar.
  std::atomic<uint64_t> total;  // 0 while unknown
  std::atomic<uint64_t> received = 0;
  std::promise<std::string> failure = {};  // set at the end; empty for success
};

// The signal handler does no more than store the signal's number here. awaitEnd polls it, and main
// derives the exit status from it.
std::atomic<int> g_signal = 0;

// The whole text must be digits: "12x" fails because parsing stops before the end, and an empty
// text, a sign or a number beyond 64 bits fails in from_chars.
bool parseNumber(std::string_view text, uint64_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// Empty when the text is a range; otherwise what is wrong with it.
std::string parseRange(std::string_view text, Options& options) {
  const size_t dash = text.find('-');
  // "0-99" sets both ends. "100-" has its dash as the last character, so `last` is left alone and
  // its default, the open end, stands. "-500" is refused, as the text before the dash is empty.
  if (dash == std::string_view::npos || !parseNumber(text.substr(0, dash), options.first) ||
      (dash + 1 != text.size() && !parseNumber(text.substr(dash + 1), options.last))) {
    return "--range takes FIRST-LAST or FIRST-, in bytes, not \"" + std::string(text) + "\"";
  }
  if (options.first > options.last) {
    return "--range " + std::string(text) + " ends before it starts: LAST is the last byte wanted, not a length";
  }
  return {};
}

// Empty when the words make sense; otherwise what is wrong with them.
std::string parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if ((word == "-o" || word == "--range") && i + 1 == argc) {
      return std::string(word) + " needs a value: " + (word == "-o" ? "-o FILE" : "--range FIRST-LAST");
    }
    if (word == "-o") {
      // Taking the value here, with the index moved past it, is what lets "-o -" through: as a
      // word of its own, "-" would be refused below for its leading dash.
      options.output = argv[++i];
    } else if (word == "--range") {
      if (std::string wrong = parseRange(argv[++i], options); !wrong.empty()) return wrong;
    } else if (!word.starts_with('-') && options.url.empty()) {
      options.url = word;
    } else {
      return "unexpected \"" + std::string(word) + "\"";
    }
  }
  if (options.url.empty()) return "no URL";
  if (options.output.empty()) return "no -o FILE";
  return {};
}

// docs/errors.md has them all.
std::string explain(uint32_t code) {
  // A code is a class above its low 12 bits and a detail within them. For 0x21194 the class is
  // 0x21000 and the detail 0x194, which is 404, so the text reads "status 404". The exact codes
  // are compared first, because the class tests further down would give them a vaguer text.
  const uint32_t errorClass = code & ~0xFFFU;
  const uint32_t detail = code & 0xFFFU;
  if (code == 0x20003) return "no data came: the network's servers are out of reach, or keep peers switched off";
  if (code == 0x21001) return "the origin's name does not resolve";
  if (code == 0x21002) return "no connection to the origin: it refused, or there is no route to it";
  if (code == 0x2100A) return "no connection could be opened: the engine had too many open";
  if (code == 0x21008) return "only an http origin can be asked for the size: give --range FIRST-LAST, with its LAST";
  if (code == 0x217D1) return "the range reaches beyond the end of the resource";
  if (code == 0x217D9) return "the origin and the network give different sizes: the bytes may be of two versions";
  if (code == 0x427D6) return "no edge node offers the resource";
  if (code == 0x427DB) return "no edge node has all of the range";
  if (errorClass == 0x42000) return "the edge nodes refused or stopped answering";
  if (errorClass != 0x21000) return "the download failed";
  if (detail >= 100 && detail < 600) return "the origin answered with status " + std::to_string(detail);
  return "the origin did not tell the size of the resource";
}

void onHeaders(const char* headers, void* userData) {
  auto& download = *static_cast<Download*>(userData);
  constexpr std::string_view kBeforeSize = "Content-Range:'bytes 0-0/";
  const char* found = strcasestr(headers, kBeforeSize.data());
  // The headers give the size of the whole resource, while progress counts from the first byte
  // asked for: with 'bytes 0-0/1000' and a range from 200, the total is 800. strtoull stops at the
  // closing quote. Without this header the total stays as it was.
  if (found != nullptr) download.total = std::strtoull(found + kBeforeSize.size(), nullptr, 10) - download.first;
}

void onData(uint64_t task, const char* data, uint64_t offset, uint64_t length, void* userData) {
  auto& download = *static_cast<Download*>(userData);
  // Callbacks come one at a time, so the sink needs no lock of its own.
  if (std::string failure = download.sink.put(offset, data, length); !failure.empty()) {
    download.failure.set_value(std::move(failure));
    // A callback may call this. The stopped task gets neither onError nor onComplete afterwards,
    // which matters because a second set_value on the promise would throw, and a callback must
    // not.
    download.engine->StopTask(task);
    return;
  }
  download.received += length;
}

void onError(uint64_t /*task*/, uint32_t code, void* userData) {
  // Room for the longest case: 10 characters before the digits, 8 hexadecimal digits, the bracket
  // and the final NUL make 20.
  char number[24];
  std::snprintf(number, sizeof number, " (error 0x%X)", code);
  static_cast<Download*>(userData)->failure.set_value(explain(code) + number);
}

void onComplete(uint64_t /*task*/, void* userData) { static_cast<Download*>(userData)->failure.set_value(""); }

// The carriage return redraws the same line. 3 MiB of 12 give a share of 0.25, hence 10 marks
// padded to 40 columns. While the total is unknown the bar stays empty and only the MiB count
// moves.
void drawProgress(double received, double total) {
  constexpr int kWidth = 40;
  const double share = total > 0 ? std::min(received / total, 1.0) : 0;
  const std::string bar(static_cast<size_t>(share * kWidth), '#');
  std::fprintf(stderr, "\r[%-*s] %3.0f%%  %.1f MiB", kWidth, bar.c_str(), share * 100, received / kMiB);
}

// Answers what went wrong, or nothing.
std::string awaitEnd(Download& download) {
  const bool onTerminal = isatty(STDERR_FILENO) != 0;
  // A promise gives out its future once, so this function can run only once for a Download.
  std::future<std::string> failure = download.failure.get_future();
  bool ended = false;
  while (!ended && g_signal == 0) {
    // Waits in steps of 100 ms rather than for good, since a signal only sets g_signal and does
    // not wake the future. The step is also the pace of the progress bar.
    ended = failure.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    if (onTerminal) drawProgress(static_cast<double>(download.received), static_cast<double>(download.total));
  }
  if (onTerminal) std::fputc('\n', stderr);
  // If the end and a signal fall into the same step, the download's own result counts. get() is
  // called only when the future is ready, so it does not block.
  return ended ? failure.get() : "interrupted";
}

// The engine's whole life. The summary goes to `report`. Answers what went wrong, or nothing.
std::string fetch(const Options& options, Sink& sink, FILE* report) {
  const auto start = std::chrono::steady_clock::now();
  orvane_pcdn::IDownEngine* engine = orvane_pcdn::CreateDownEngine(nullptr);
  if (engine == nullptr) return "out of memory";

  // Zeroed, so enableP2p is off and other clients are no source, and the empty workDir selects the
  // engine's default directory.
  HostInitParam param{};
  param.netState = orvane_pcdn::kNetWifi;
  if (const char* appId = std::getenv("PCDN_APP_ID")) param.appId = static_cast<uint32_t>(std::atoll(appId));
  const HostCallbacks callbacks{onHeaders, onData, onError, onComplete, nullptr, nullptr};
  const bool isOpen = options.last == orvane_pcdn::kOpenRangeEnd;
  // Both ends are included, so 0-99 makes a total of 100. An open range starts at 0, unknown,
  // until onHeaders learns the size. This must be complete before StartTask, whose callbacks may
  // begin before it returns.
  Download download{engine, sink, options.first, isOpen ? 0 : options.last - options.first + 1};

  // The order matters: callbacks are in place before the engine runs, and a task is refused on an
  // engine that is not initialised. The first step to fail skips the rest.
  const bool started =
      engine->SetCallbacks(&callbacks) && engine->InitDownEngine(&param) &&
      engine->StartTask(options.url.c_str(), options.first, options.last, &download) != orvane_pcdn::kInvalidTaskId;
  std::string failure = started ? awaitEnd(download) : "the engine does not start";
  if (failure.empty()) {
    const double mib = static_cast<double>(download.received) / kMiB;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(report, "%s bytes in %.2f s, %.1f MiB/s, share ratio %.2f\n",
                 std::to_string(download.received).c_str(), seconds, mib / seconds, engine->GetShareRatio());
  }

  engine->UnitDownEngine();  // No callback comes after this, so `download` may go.
  orvane_pcdn::DestoryDownEngine(&engine);
  return failure;
}

// The file that `name` stands for: the name itself when it is new or a regular file, or where its links lead, also
// when that is yet to be made. Anything else is refused, so that no device, pipe or link is ever replaced. Answers
// what is wrong, or nothing.
std::string resolveOutput(const std::string& name, std::string& path) {
  struct stat status {};
  // stat follows links, so this catches a link to a device or a directory at once. A failure is
  // let through here, because the name may be new or a link whose target does not exist yet.
  if (stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return name + " is not a regular file";
  path = name;
  for (int links = 0; links < 40; ++links) {
    // lstat looks at the link itself. ENOENT means that the chain ends at a name yet to be made,
    // and `path` holds that name for the caller.
    if (lstat(path.c_str(), &status) != 0) return errno == ENOENT ? "" : systemError("look at " + path);
    if (S_ISREG(status.st_mode)) return {};
    if (!S_ISLNK(status.st_mode)) return name + " is not a regular file";
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    // readlink adds no NUL and cuts a long target silently, so a length that fills the buffer
    // counts as a failure.
    if (length < 0 || static_cast<size_t>(length) == sizeof target) return systemError("follow the link " + path);
    const std::string_view to(target, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    // A relative target counts from the link's own directory: "/a/link" pointing to "b/c" becomes
    // "/a/b/c". A link named without a slash lies in the working directory, so its target can
    // stand as it is.
    path = to.starts_with('/') || slash == std::string::npos ? std::string(to)
                                                             : path.substr(0, slash + 1) + std::string(to);
  }
  return name + " leads through too many links";
}

// Under another name, beside the file, until it is whole. Answers what went wrong, or nothing.
std::string fetchToFile(const Options& options) {
  std::string path;
  if (std::string wrong = resolveOutput(options.output, path); !wrong.empty()) return wrong;
  // In the same directory as the final name, because rename works only within one file system. The
  // process id keeps two runs for the same file apart.
  const std::string partial = path + "." + std::to_string(getpid()) + ".part";
  // O_EXCL fails on a name that is already there, even a link, so nothing existing is written
  // over.
  const int file = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file < 0) return systemError("create " + options.output);

  Sink sink(file, /*inOrder=*/false, options.first);
  std::string failure = fetch(options, sink, stdout);
  // The bytes are forced to disk before the name is given, so that a crash does not leave the
  // final name on a file with missing data. rename then replaces an older file in one step.
  if (failure.empty() && (fsync(file) != 0 || std::rename(partial.c_str(), path.c_str()) != 0)) {
    // Must come before close, which may change the errno that this text is made from.
    failure = systemError("save " + options.output);
  }
  close(file);
  if (!failure.empty()) unlink(partial.c_str());
  return failure;
}

// Nothing to rename: what was written stays written, so a failure says how far it got.
std::string fetchToStandardOutput(const Options& options) {
  const char* temporary = std::getenv("TMPDIR");
  Sink sink(STDOUT_FILENO, /*inOrder=*/true, options.first,
            temporary != nullptr && *temporary != 0 ? temporary : "/tmp");
  // Standard output carries the data, so the summary has to go elsewhere.
  std::string failure = fetch(options, sink, stderr);
  // fetch has ended the engine's threads by now, so the sink's count no longer changes.
  if (!failure.empty() && sink.inOrderBytes() != 0) {
    failure += "; standard output has the first " + std::to_string(sink.inOrderBytes()) + " bytes only";
  }
  return failure;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::find(argv + 1, argv + argc, std::string_view("--help")) != argv + argc) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  if (const std::string wrong = parseOptions(argc, argv, options); !wrong.empty()) {
    std::fprintf(stderr, "pcdn-fetch: %s\n\n%s", wrong.c_str(), kUsage);
    return 2;
  }
  // A closed terminal ends the download as Ctrl-C does, and a reader that goes away is a failure to say.
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) std::signal(number, [](int caught) { g_signal = caught; });
  // With the signal ignored, writing to a closed pipe fails with EPIPE, which the sink reports as
  // an ordinary error instead of the process being killed.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string failure = options.output == kStandardOutput ? fetchToStandardOutput(options) : fetchToFile(options);
  if (failure.empty()) return 0;
  std::fprintf(stderr, "pcdn-fetch: %s\n", failure.c_str());
  // The shell's convention for a death by signal: SIGINT is 2, so Ctrl-C gives 130. A download
  // that was complete has already returned 0 above, even if a signal came late.
  return g_signal != 0 ? 128 + g_signal : 1;
}
