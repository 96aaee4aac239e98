#include "net/http_client.h"

#include <gtest/gtest.h>

#include <future>

#include "support/http_server.h"

namespace vocadra::net {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestHttpServer;

std::unique_ptr<HttpClient> client(HttpClientOptions options = {}) {
  HttpClientOrError made = makeCurlHttpClient(options);
  if (auto* why = std::get_if<std::string>(&made)) throw std::runtime_error(*why);
  return std::move(std::get<std::unique_ptr<HttpClient>>(made));
}

// Everything the handler saw, in order: "status N" and then the body pieces.
struct Seen {
  std::vector<std::string> calls;
  std::string body;
  HttpResponseHandler handler(bool keepReading = true, std::size_t stopAfterPieces = SIZE_MAX) {
    return {[this, keepReading](int status) {
              calls.push_back("status " + std::to_string(status));
              return keepReading;
            },
            [this, stopAfterPieces](std::string_view piece) {
              calls.push_back("piece");
              body += piece;
              return calls.size() - 1 < stopAfterPieces;
            }};
  }
};

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.method = "GET";
  r.url = url;
  return r;
}

TEST(HttpClient, DeliversTheFinalStatusOnceAndBeforeTheBody) {
  const std::string big(300'000, 'x');
  struct Case {
    const char* what;
    Reply reply;
  };
  Reply pieces = Reply::of(200, big);
  pieces.cuts = {1, 100'000, 200'000};
  Reply interim = Reply::of(503, "later");
  interim.interimContinue = true;
  const Case cases[] = {
      {"a body in pieces", pieces},
      {"an unasked-for 100 Continue first", interim},
      {"no body at all", Reply::of(404)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHttpServer server;
    server.enqueue(c.reply);
    Seen seen;
    const HttpResult result = client()->send(get(server.base() + "/x"), seen.handler());
    ASSERT_TRUE(result.ok()) << result.error->text();
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.status, c.reply.status);
    ASSERT_FALSE(seen.calls.empty());
    EXPECT_EQ(seen.calls[0], "status " + std::to_string(c.reply.status));
    EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), seen.calls[0]), 1);
    EXPECT_EQ(seen.body, c.reply.body);
  }
}

TEST(HttpClient, TheStatusDoesNotWaitForTheBody) {
  // The server holds the body back until the client has seen the status (or gives up after a while).
  std::promise<void> statusSeen;
  bool heldUntilStatus = false;
  Reply reply = Reply::of(200, "body");
  reply.beforeBody = [&] {
    heldUntilStatus = statusSeen.get_future().wait_for(10s) == std::future_status::ready;
  };
  TestHttpServer server;
  server.enqueue(reply);
  HttpResponseHandler handler{[&](int) {
                                statusSeen.set_value();
                                return true;
                              },
                              [](std::string_view) { return true; }};
  ASSERT_TRUE(client()->send(get(server.base()), handler).ok());
  server.stop();
  EXPECT_TRUE(heldUntilStatus);
}

TEST(HttpClient, EitherCallbackStopsTheReadingWithoutAnError) {
  TestHttpServer server;
  Reply long_ = Reply::of(200, std::string(2'000'000, 'y'));
  long_.cuts = {1000};
  server.enqueue(long_);
  server.enqueue(long_);

  Seen atStatus;
  HttpResult result = client()->send(get(server.base()), atStatus.handler(/*keepReading=*/false));
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(atStatus.calls, (std::vector<std::string>{"status 200"}));

  Seen atFirstPiece;
  result = client()->send(get(server.base()), atFirstPiece.handler(true, /*stopAfterPieces=*/1));
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(atFirstPiece.calls, (std::vector<std::string>{"status 200", "piece"}));
  EXPECT_LT(atFirstPiece.body.size(), long_.body.size());
}

TEST(HttpClient, SendsHeadersAndPartsInTheGivenOrder) {
  TestHttpServer server;
  HttpRequest request;
  request.url = server.base() + "/upload?x=1";
  request.headers = {{"X-B", "2"}, {"X-A", "1"}, {"X-Empty", ""}, {"X-C", "a: b"}};
  // Above 1 MiB, where libcurl would otherwise ask for a 100 Continue first.
  std::string binary("\r\n--boundary?\0\xFF\r\n", 17);
  binary.resize(1'500'000, 'b');
  request.parts = {{"z", "", "", "1"}, {"b", "f.bin", "application/x-test", binary}, {"a", "", "", ""}};
  const HttpResult result = client()->send(request, {});
  ASSERT_TRUE(result.ok()) << result.error->text();

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/upload?x=1");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : received[0].headers)
    if (h.first.starts_with("X-")) ours.push_back(h);
  EXPECT_EQ(ours, request.headers);
  EXPECT_FALSE(received[0].header("Expect").has_value()) << "bodies go without waiting for 100 Continue";
  const auto& parts = received[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "z");
  EXPECT_EQ(parts[0].content, "1");
  EXPECT_EQ(parts[0].fileName, std::nullopt);
  EXPECT_EQ(parts[1].name, "b");
  EXPECT_EQ(parts[1].fileName, "f.bin");
  EXPECT_EQ(parts[1].contentType, "application/x-test");
  EXPECT_EQ(parts[1].content, binary);
  EXPECT_EQ(parts[2].name, "a");
  EXPECT_EQ(parts[2].content, "");
}

TEST(HttpClient, ClassifiesWhereARequestFailed) {
  struct Flags {
    bool connect, timeout, request, body, status, decode;
    bool operator==(const Flags&) const = default;
  };
  struct Case {
    const char* what = "";
    std::function<Reply()> reply{};  // null: nobody listens
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds timeout{0};
    std::size_t bodyBytes = 0;  // of one file part; 0: no body
    const char* messageStart = "";
    Flags flags{};
    int status = 0;
  };
  const auto noAnswer = [] {
    Reply r;
    r.noAnswer = true;
    return r;
  };
  const auto late = [] {
    Reply r;
    r.delay = 20s;  // cut short when the server stops
    return r;
  };
  const auto cut = [] {
    Reply r = Reply::of(200, std::string(100'000, 'z'));
    r.dropAfter = 10;
    return r;
  };
  const auto fine = [] { return Reply{}; };
  const Case cases[] = {
      {.what = "refused",
       .messageStart = "error sending request",
       .flags = {true, false, true, false, false, false}},
      {.what = "hung up without an answer",
       .reply = noAnswer,
       .messageStart = "error sending request",
       .flags = {false, false, true, false, false, false}},
      {.what = "no answer in time",
       .reply = late,
       .timeout = 300ms,
       .messageStart = "error sending request",
       .flags = {false, true, true, false, false, false}},
      {.what = "response body cut short",
       .reply = cut,
       .messageStart = "error reading the response body",
       .flags = {false, false, false, true, false, false},
       .status = 200},
      {.what = "a line break in a header value",
       .reply = fine,
       .headers = {{"X-Id", "a\r\nX-Admin: 1"}},
       .messageStart = "error building request",
       .flags = {false, false, true, false, false, false}},
      // More than the socket buffers hold, so the hang-up finds the client still writing.
      {.what = "hung up on while the request body goes out",
       .reply = fine,
       .bodyBytes = 32'000'000,
       .messageStart = "error sending request",
       .flags = {false, false, true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHttpServer server;
    server.setHangUpAfterHead(c.bodyBytes > 0);
    if (c.reply) {
      server.enqueue(c.reply());
    } else {
      server.stop();
    }
    HttpClientOptions options;
    options.requestTimeout = c.timeout;
    HttpRequest request = get(server.base() + "/x");
    request.headers = c.headers;
    const std::string body(c.bodyBytes, 'u');
    if (!body.empty()) {
      request.method = "POST";
      request.parts = {{"f", "f.bin", "", body}};
    }
    Seen seen;
    const HttpResult result = client(options)->send(request, seen.handler());
    ASSERT_FALSE(result.ok());
    const HttpError& e = *result.error;
    EXPECT_TRUE(e.message.starts_with(c.messageStart)) << e.text();
    EXPECT_NE(e.message.find(server.base()), std::string::npos) << "names the URL: " << e.message;
    EXPECT_FALSE(e.causes.empty());
    EXPECT_EQ((Flags{e.connect, e.timeout, e.request, e.body, e.status, e.decode}), c.flags) << e.text();
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_TRUE(seen.calls.empty());
    }
  }
}

TEST(HttpClient, MalformedUrlsFailBeforeAnyConnection) {
  // The same client was refused a connection just before: nothing of that failure may stick to the next.
  TestHttpServer gone;
  gone.stop();
  auto c = client();
  ASSERT_TRUE(c->send(get(gone.base()), {}).error->connect);
  for (const char* url : {"notascheme://127.0.0.1/x", "http://127.0.0.1:99999/x", ""}) {
    SCOPED_TRACE(url);
    const HttpResult result = c->send(get(url), {});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error->request);
    EXPECT_FALSE(result.error->connect);
    EXPECT_TRUE(result.error->message.starts_with("error building request")) << result.error->text();
    EXPECT_EQ(result.error->text().find("refused"), std::string::npos) << result.error->text();
  }
}

TEST(HttpClient, ReusesAConnectionOnlyWhenAllowed) {
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse);
    TestHttpServer server(/*keepAlive=*/true);
    HttpClientOptions options;
    options.reuseConnections = reuse;
    options.tcpKeepAlive = 30s;
    auto c = client(options);
    HttpRequest request;
    request.url = server.base() + "/x";
    request.parts = {{"a", "", "", "1"}};
    ASSERT_TRUE(c->send(request, {}).ok());
    ASSERT_TRUE(c->send(request, {}).ok());
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connections(), reuse ? 1 : 2);
    // Without reuse nothing is left idle in the client, which is still alive here.
    if (!reuse) {
      EXPECT_TRUE(server.waitUntilNoConnectionIsOpen());
    }
  }
}

}  // namespace
}  // namespace vocadra::net
