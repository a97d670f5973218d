/*
 * Runs the client against a real nginx on loopback addresses. Each test gets its own nginx
 * process, started in a fresh directory with one generated file, and killed afterwards. One server
 * block serves that file plain, chunked or through a redirect; the other is a forward proxy that
 * marks its answers with a Via header, which is how the tests tell the route taken.
 */
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "base/format.h"
#include "http_client/client_fixture.h"
#include "support/temp_dir.h"
#include "testnet/content.h"
#include "testnet/loopback.h"

// The client against a server that we did not write.
namespace http_client {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

class NginxTest : public ClientFixture {
 protected:
  void SetUp() override {
    test::writeFile(dir_ / "file", file_);
    // Without a daemon or master process, the forked child is the server itself, so killing pid_
    // is enough. SSI on /chunked makes the length unknown in advance, which forces chunked
    // encoding.
    test::writeFile(dir_ / "nginx.conf", kelt_pcdn::formatText(R"(
        daemon off;
        master_process off;
        pid nginx.pid;
        events {}
        http {
          access_log off;
          client_body_temp_path .; proxy_temp_path .; fastcgi_temp_path .; uwsgi_temp_path .; scgi_temp_path .;
          server {
            listen %s;
            root .;
            location /chunked { alias file; ssi on; ssi_types *; }
            location /moved { absolute_redirect off; return 302 /file; }
          }
          server {
            listen %s;
            location / { proxy_pass http://$http_host$request_uri; add_header Via proxy; }
          }
        })",
                                                               server_, proxy_));

    const std::string prefix = dir_.path();
    pid_ = fork();
    if (pid_ == 0) {
      // If the test process dies before TearDown, the kernel still kills the server, which would
      // otherwise keep the ports.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl(kNginx, kNginx, "-p", prefix.c_str(), "-c", "nginx.conf", "-e", "stderr", nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and buffered output inherited
      // from the test process.
      _exit(1);
    }
    // It writes its process id once it listens.
    ASSERT_TRUE(test::waitUntil([&] { return !test::readFile(dir_ / "nginx.pid").empty(); })) << "is nginx installed?";
  }

  void TearDown() override {
    // Zero means that nothing was forked, -1 that fork failed. Passed to kill, these would signal
    // the whole process group or every process it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  std::string url(const std::string& path) const { return "http://" + server_ + path; }

  // Hex doubles the 600000 bytes to 1200000 characters, the total that the range checks below rely
  // on.
  const std::string file_ = kelt_pcdn::Utils::hexEncode(testnet::Content("file").bytes(0, 600000));
  const std::string server_ = testnet::ownIpText(1) + ":1080";
  const std::string proxy_ = testnet::ownIpText(2) + ":1080";
  test::TempDir dir_;
  pid_t pid_ = 0;
};

TEST_F(NginxTest, RangesChunksPartsAndRedirectsShareOneConnection) {
  EXPECT_TRUE(fetch({.url = url("/file")}).body == file_);

  // The end lies past the last byte, 1199999, so the answer is cut to the final 10 bytes.
  const Fetch& range = fetch({.url = url("/file"), .rangeStart = 1199990, .rangeEnd = 5000000});
  EXPECT_EQ(std::tuple(range.error, range.status, range.body),
            std::tuple(HttpError::kSuccess, 206, file_.substr(1199990)));

  const Fetch& chunked = fetch({.url = url("/chunked")});
  EXPECT_EQ(chunked.first->headers["Transfer-Encoding"], "chunked");
  EXPECT_TRUE(chunked.error == HttpError::kSuccess && chunked.body == file_);

  // Two ranges come back as one multipart body, part headers included.
  const Fetch& parts = fetch({.url = url("/file"), .extOption = {{"Range", "bytes=0-9,100000-199999"}}});
  EXPECT_EQ(parts.error, HttpError::kSuccess);
  EXPECT_NE(parts.body.find("0-9/1200000\r\n\r\n" + file_.substr(0, 10) + "\r\n"), std::string::npos);
  EXPECT_TRUE(parts.body.ends_with("\r\n\r\n" + file_.substr(100000, 100000) + "\r\n"));

  // Asking for the file size replaces the range 7-9 with 0-0; the size is the number after the
  // slash.
  const Fetch& moved = fetch({.url = url("/moved"), .rangeStart = 7, .rangeEnd = 9, .isGetFileSize = true});
  EXPECT_EQ(moved.first->headers["Content-Range"], "bytes 0-0/1200000");
  EXPECT_EQ(range.stat.connCount + chunked.stat.connCount + parts.stat.connCount, 0U);
  EXPECT_EQ(moved.stat.connCount, 1U);  // A redirect's connection is never used again.
}

TEST_F(NginxTest, GoesThroughAForwardProxyUnlessTheHostIsExempt) {
  setenv("http_proxy", proxy_.c_str(), 1);
  restartClient();
  const Fetch& proxied = fetch({.url = url("/moved"), .rangeStart = 10, .rangeEnd = 19});
  EXPECT_EQ(proxied.body, file_.substr(10, 10));
  EXPECT_EQ(proxied.first->headers["Via"], "proxy");

  // http_proxy is still set, so a missing Via shows that the exemption wins.
  setenv("no_proxy", testnet::ownIpText(1).c_str(), 1);
  restartClient();
  EXPECT_FALSE(fetch({.url = url("/file")}).first->headers.contains("Via"));
}

}  // namespace
}  // namespace http_client
