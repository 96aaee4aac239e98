// Page HTTP responses that their page never reads: dropped after the time limit, while a page that keeps
// reading keeps its response however long the whole body takes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <optional>
#include <thread>

#include "core/dispatcher.h"
#include "core/task_pool.h"
#include "shell/page_http.h"
#include "support/http_server.h"

namespace vocadra::shell {
namespace {

using namespace std::chrono_literals;

class PageHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.setHandler([](const testing::ReceivedRequest&) { return testing::Reply::of(200, "hello"); });
    http.addCommands(dispatcher);
  }

  // Calls a command and lets the event loop run until it answers.
  core::CommandResult call(const char* name, const Json& args) {
    std::optional<core::CommandResult> out;
    dispatcher.call(name, args, [&](core::CommandResult r) { out = std::move(r); });
    QElapsedTimer timer;
    timer.start();
    while (!out && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return out.value_or(core::CommandResult::failure("no answer within 10 s"));
  }

  // Lets the event loop run (the drop is a timer on it) for `span`.
  static void wait(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  std::uint64_t sendAndGetHead() {
    const auto head = call("shell:http.send", Json{{"url", origin + "/v1/answer"}});
    EXPECT_TRUE(head.ok) << head.value;
    return head.value.value("id", std::uint64_t{0});
  }

  static constexpr std::chrono::milliseconds kLimit{400};
  testing::TestHttpServer server;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  core::TaskPool pool;
  core::Dispatcher dispatcher{pool};
  PageHttp http{{origin}, nullptr, kLimit};
};

TEST_F(PageHttpTest, AResponseNobodyReadsIsDroppedAfterTheLimit) {
  const auto id = sendAndGetHead();
  wait(kLimit * 2);
  const auto read = call("shell:http.read", Json{{"id", id}});
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.value, "http: no response " + std::to_string(id) + " to read");
}

TEST_F(PageHttpTest, EachReadGivesTheResponseTheWholeLimitAgain) {
  const auto id = sendAndGetHead();
  wait(kLimit * 3 / 5);
  const auto piece = call("shell:http.read", Json{{"id", id}});
  ASSERT_TRUE(piece.ok) << piece.value;
  EXPECT_EQ(piece.value["chunk"], "aGVsbG8=");  // "hello"
  wait(kLimit * 3 / 5);  // past the limit counted from the head, within it from the read
  const auto end = call("shell:http.read", Json{{"id", id}});
  ASSERT_TRUE(end.ok) << end.value;
  EXPECT_EQ(end.value, (Json{{"done", true}}));
}

}  // namespace
}  // namespace vocadra::shell
