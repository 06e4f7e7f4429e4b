// The loopback HTTP server that the transfer tests run against.

#include "testsupport/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace std::chrono_literals;
using qvtest::HttpServer;
using qvtest::Reply;

namespace {

// The read timeout of five seconds makes a server that stays silent fail the test instead of
// blocking it.
httplib::Client client(const HttpServer& s) {
  httplib::Client c("127.0.0.1", s.port());
  c.set_read_timeout(5, 0);
  return c;
}

}  // namespace

TEST(HttpFixture, ServesRepliesPerPathAndRecordsRequests) {
  HttpServer s;
  s.serve("/a", 201, "hello", "text/rtf; charset=utf-8");
  Reply r;
  r.status = 200;
  r.body = "x";
  r.contentType = "application/octet-stream";
  r.headers = {{"X-Extra", "1"}};
  s.serve("/b", r);

  auto c = client(s);
  // The target is recorded as sent, with %41 still encoded, while the path ends before the
  // question mark.
  auto a = c.Get("/a?x=1&y=%41", {{"Referer", "http://here/"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 201);
  EXPECT_EQ(a->body, "hello");
  EXPECT_EQ(a->get_header_value("Content-Type"), "text/rtf; charset=utf-8");

  auto b = c.Get("/b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(b->get_header_value("X-Extra"), "1");

  // A path with no reply set up gets a 404 but is still recorded, which is why three requests are
  // counted below.
  auto missing = c.Get("/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  const auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/a?x=1&y=%41");
  EXPECT_EQ(reqs[0].path, "/a");
  // Sent as "Referer" and asked for as "referer": the lookup ignores case.
  EXPECT_EQ(reqs[0].header("referer"), "http://here/");
  EXPECT_FALSE(reqs[0].hasHeader("X-None"));
  EXPECT_EQ(reqs[2].path, "/nothing");
}

TEST(HttpFixture, RecordsRawMultipartBodyBytes) {
  HttpServer s;
  s.serve("/up", 200, "ok");
  std::string body =
      "--xyz\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\xc3\x9c\r\n"
      "--xyz\r\nContent-Disposition: form-data; name=\"g\"; filename=\"/t/a\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n";
  // The explicit length is needed because the literal starts with a NUL, at which a plain C string
  // would end and add nothing.
  body += std::string("\0\1\2", 3);
  body += "\r\n--xyz--\r\n";

  auto c = client(s);
  auto res = c.Post("/up", body, "multipart/form-data; boundary=xyz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  const auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Content-Type"), "multipart/form-data; boundary=xyz");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].bodySize, body.size());
  EXPECT_EQ(reqs[0].bodyHash, qvtest::fnv1a(body.data(), body.size()));
  EXPECT_TRUE(reqs[0].bodyComplete);
}

TEST(HttpFixture, ClosesMidBodyRedirectsAndGeneratesBodies) {
  HttpServer s;
  Reply cut;
  cut.body = std::string(10000, 'z');
  // The connection ends after 1000 of the 10000 bytes. The client hands those on to the receiver
  // first and reports the failure afterwards, so both can be checked.
  cut.closeAfter = 1000;
  s.serve("/cut", cut);
  Reply moved;
  moved.redirectTo = "/target";
  s.serve("/moved", moved);
  Reply big;
  // 300000 bytes in chunks of 70000 make four full chunks and one of 20000; the pattern has to run
  // on unbroken across the borders.
  big.generatedSize = 300000;
  big.chunkBytes = 70000;
  s.serve("/big", big);

  auto c = client(s);
  std::string got;
  auto res = c.Get("/cut", [&](const char* d, size_t n) {
    got.append(d, n);
    return true;
  });
  EXPECT_FALSE(res);
  EXPECT_EQ(got, std::string(1000, 'z'));

  auto m = c.Get("/moved");
  ASSERT_TRUE(m);
  // httplib does not follow redirects unless told to, so the 302 itself arrives here and "/target"
  // needs no reply.
  EXPECT_EQ(m->status, 302);
  EXPECT_EQ(m->get_header_value("Location"), "/target");

  auto g = c.Get("/big");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->body.size(), 300000u);
  std::string want(300000, '\0');
  qvtest::fillPattern(want.data(), want.size(), 0);
  // Compared as a bool, so that a mismatch does not print two strings of 300000 bytes.
  EXPECT_TRUE(g->body == want);
  // 69999 and 70000 lie on either side of the first chunk border, 299999 is the last byte.
  for (std::size_t i : {0ul, 1ul, 4093ul, 69999ul, 70000ul, 299999ul})
    EXPECT_EQ(g->body[i], qvtest::patternByte(i)) << i;
}

TEST(HttpFixture, DelaysHoldsAndRefuses) {
  HttpServer s;
  Reply slow;
  slow.body = "late";
  slow.delay = 200ms;
  s.serve("/slow", slow);
  Reply hang;
  hang.neverAnswer = true;
  s.serve("/hang", hang);

  auto c = client(s);
  const auto start = std::chrono::steady_clock::now();
  auto res = c.Get("/slow");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  httplib::Client h("127.0.0.1", s.port());
  // Zero seconds plus 300000 microseconds, so the wait for the silent reply ends after 0.3 s.
  h.set_read_timeout(0, 300000);
  EXPECT_FALSE(h.Get("/hang"));
  // The count covers the whole server: "/slow" was the first request, "/hang" is the second.
  EXPECT_TRUE(s.waitForRequests(2, 1s));
  EXPECT_EQ(s.requests().back().path, "/hang");

  httplib::Client refused("127.0.0.1", qvtest::refusedPort());
  auto r = refused.Get("/");
  ASSERT_FALSE(r);
  // The error kind tells a refused connection from one that was made and then timed out.
  EXPECT_EQ(r.error(), httplib::Error::Connection);
}
