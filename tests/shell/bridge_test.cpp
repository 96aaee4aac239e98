// The page bridge between real pages and the backend, in the real shell under an X server: asynchronous
// commands do not hold up others and finish on the UI thread; backend events from many threads reach
// every window in order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QVariant>
#include <QWebEnginePage>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "core/json.h"
#include "shell/app_window.h"
#include "shell/page_bridge.h"
#include "shell/page_scheme.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

namespace vocadra::shell {
namespace {

const char* kLabels[] = {"main", "hud", "rec", "suggest"};

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs script in a page and waits for its (JSON-serialised) value.
QString evaluate(Shell& shell, const char* label, const QString& script) {
  QString result;
  bool done = false;
  shell.window(QString::fromLatin1(label))->page()->runJavaScript(script, [&](const QVariant& v) {
    result = v.toString();
    done = true;
  });
  EXPECT_TRUE(spinUntil([&] { return done; })) << script.toStdString();
  return result;
}

class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    instance = new SingleInstance;
    shell = new Shell({QCoreApplication::applicationFilePath(), {}}, *instance);
    shell->dispatcher().addAsync("slow", [](const core::Args&) -> core::AsyncJob {
      return [] {
        releaseSlow.get_future().wait();
        return core::CommandResult::success("slow done");
      };
    });
    ASSERT_FALSE(shell->build());
    ASSERT_FALSE(shell->createWindows());
    ASSERT_FALSE(shell->setUp());
    for (const char* label : kLabels)
      ASSERT_TRUE(spinUntil([&] {
        return evaluate(*shell, label, "String(typeof window.__vocadra__?.invoke)") == "function";
      })) << label;
  }
  static void TearDownTestSuite() {
    delete shell;
    delete instance;
  }

  static inline Shell* shell = nullptr;
  static inline SingleInstance* instance = nullptr;
  static inline std::promise<void> releaseSlow;
};

TEST_F(BridgeTest, AsyncCommandsDoNotBlockOthersAndCompleteOnTheUiThread) {
  PageBridge* bridge = shell->window("main")->findChild<PageBridge*>();
  ASSERT_NE(bridge, nullptr);
  std::atomic<int> resolvedOffUiThread = 0;
  QObject::connect(
      bridge, &PageBridge::resolved, bridge,
      [&](int, bool, const QString&) {
        if (QThread::currentThread() != qApp->thread()) ++resolvedOffUiThread;
      },
      Qt::DirectConnection);

  evaluate(*shell, "main", R"(
    window.__log = [];
    window.__vocadra__.invoke('slow').then((v) => window.__log.push(v));
    window.__vocadra__.invoke('ping').then((v) => window.__log.push(v));
    'started')");
  ASSERT_TRUE(spinUntil([] { return evaluate(*shell, "main", "window.__log.join(',')") == "pong"; }))
      << "ping was held up by the slow command";
  releaseSlow.set_value();
  ASSERT_TRUE(
      spinUntil([] { return evaluate(*shell, "main", "window.__log.join(',')") == "pong,slow done"; }));
  EXPECT_EQ(resolvedOffUiThread, 0);
}

TEST_F(BridgeTest, BackendEventsFromManyThreadsReachEveryWindowInOrder) {
  for (const char* label : kLabels)
    evaluate(*shell, label, R"(
      window.__events = [];
      window.__vocadra__.listen('test:seq', (p) => window.__events.push(p));
      'ready')");

  constexpr int kThreads = 4, kPerThread = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) shell->events().emit("test:seq", Json{{"t", t}, {"i", i}});
    });
  for (auto& t : threads) t.join();
  shell->events().emit("test:seq", nullptr);

  const QString check = QStringLiteral(R"((() => {
    const e = window.__events;
    if (e.length < %1) return 'waiting';
    if (e.length !== %1) return 'count ' + e.length;
    if (e[e.length - 1] !== null) return 'null payload missing at the end';
    const next = [0, 0, 0, 0];
    for (const p of e.slice(0, -1)) { if (p.i !== next[p.t]) return 'out of order: ' + JSON.stringify(p); next[p.t]++; }
    return 'ok';
  })())")
                            .arg(kThreads * kPerThread + 1);
  for (const char* label : kLabels) {
    QString verdict;
    spinUntil([&] { return (verdict = evaluate(*shell, label, check)) != "waiting"; });
    EXPECT_EQ(verdict.toStdString(), "ok") << label;
  }
}

TEST_F(BridgeTest, PageEventsReachBackendListeners) {
  // The backend listens to page events through the same bus ("tray:state" uses this).
  auto& bus = static_cast<EventBus&>(shell->events());
  std::vector<Json> got;
  bus.listen("test:to-backend", [&](const Json& p) { got.push_back(p); });
  evaluate(*shell, "rec", "window.__vocadra__.emit('test:to-backend', 'recording'); 'sent'");
  evaluate(*shell, "rec", "window.__vocadra__.emit('test:to-backend'); 'sent'");
  ASSERT_TRUE(spinUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0], "recording");
  EXPECT_EQ(got[1], nullptr);
}

// The pages reach the backend only through typed wrappers, and their test checks the wrappers against this
// list; here the list is checked against what the real shell registers, so neither side can drift.
TEST_F(BridgeTest, TheDispatcherHasExactlyTheCommandsThePagesWrap) {
  std::ifstream file(VOCADRA_PAGE_COMMANDS);
  ASSERT_TRUE(file) << VOCADRA_PAGE_COMMANDS;
  const auto wrapped = Json::parse(file).get<std::vector<std::string>>();
  std::vector<std::string> registered = shell->dispatcher().names();
  std::erase(registered, "slow");  // this test's own command

  std::vector<std::string> sortedWrapped = wrapped;
  std::sort(sortedWrapped.begin(), sortedWrapped.end());
  std::sort(registered.begin(), registered.end());
  std::vector<std::string> unwrapped, unknown;
  std::set_difference(registered.begin(), registered.end(), sortedWrapped.begin(), sortedWrapped.end(),
                      std::back_inserter(unwrapped));
  std::set_difference(sortedWrapped.begin(), sortedWrapped.end(), registered.begin(), registered.end(),
                      std::back_inserter(unknown));
  EXPECT_EQ(unwrapped, std::vector<std::string>{}) << "registered, but no page wrapper names them";
  EXPECT_EQ(unknown, std::vector<std::string>{}) << "wrapped by the pages, but not registered";
  const auto twice = std::adjacent_find(sortedWrapped.begin(), sortedWrapped.end());
  EXPECT_TRUE(twice == sortedWrapped.end()) << "the list names " << *twice << " twice";
}

}  // namespace
}  // namespace vocadra::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  vocadra::shell::registerAppScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
