// What the keyboard hook costs per key event: from the hook's call into the service to its answer,
// including the table lookup, the state machine and, for the bound key, the send to the event thread.
#include <benchmark/benchmark.h>

#include "hotkey/service.h"
#include "support/fake_hook.h"
#include "support/recording.h"

namespace vocadra::hotkey {
namespace {

using fake::FakeHook;
using testing::NullSink;

void runHook(benchmark::State& state, const char* binding, std::uint16_t key) {
  NullSink sink;
  core::DiagnosticLog log;  // never started: lines go nowhere
  log.setEchoToStandardError(false);
  auto* hook = new FakeHook;
  hook->mods.ctrl = true;  // the chord's modifier is down
  HotkeyService service(sink, log,
                        {[hook] { return std::unique_ptr<platform::KeyboardHook>(hook); }, nullptr});
  core::TaskPool pool;
  core::Dispatcher d(pool);
  service.addCommands(d);
  d.call("start_hotkey", Json::parse(binding), [](core::CommandResult) {});
  platform::KeyboardHookClient* client = hook->waitForClient();
  if (!client) {
    state.SkipWithError("the hook did not start serving");
    return;
  }
  auto t = std::chrono::steady_clock::now();
  bool down = true;
  for (auto _ : state) {
    t += std::chrono::milliseconds(400);  // presses far apart: every one is a full start or stop
    benchmark::DoNotOptimize(client->onKey(key, down, t));
    down = !down;
  }
}

void BM_HookEventBoundModifier(benchmark::State& state) {
  runHook(state, R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})", 0xA5);
}
void BM_HookEventBoundChord(benchmark::State& state) {
  runHook(
      state,
      R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"toggle"})",
      0x20);
}
void BM_HookEventOtherKey(benchmark::State& state) {
  runHook(state, R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})", 0x41);
}

BENCHMARK(BM_HookEventOtherKey);
BENCHMARK(BM_HookEventBoundModifier);
BENCHMARK(BM_HookEventBoundChord);

}  // namespace
}  // namespace vocadra::hotkey

BENCHMARK_MAIN();
