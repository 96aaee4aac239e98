// Runs on the private X server tests/platform/run starts, where no compositing manager and no system tray
// runs. The test plays each: a connection of its own takes the selection such a manager owns, and lets it
// go in each of the ways one can (its client ending, its window destroyed).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/compositor.h"
#include "platform/system_tray.h"

// After everything else: Xlib defines macros (None, Bool, Status) that clash with names in GoogleTest.
#include <X11/Xlib.h>

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;

// A stand-in manager: it owns <prefix><screen> through a window of its own.
class FakeManager {
 public:
  explicit FakeManager(const std::string& prefix) : display_(XOpenDisplay(nullptr)) {
    const std::string name = prefix + std::to_string(DefaultScreen(display_));
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False), window_, CurrentTime);
    XSync(display_, False);
  }
  ~FakeManager() { end(); }
  void destroyWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  void end() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  Display* display_;
  Window window_ = 0;
};

class Heard {
 public:
  void add(bool composited) {
    std::lock_guard lock(mutex_);
    answers_.push_back(composited);
    changed_.notify_all();
  }
  // What was heard once `count` answers are in, or after a few seconds.
  std::vector<bool> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> answers_;
};

// One kind of desktop manager the program follows: the selection it owns, and a watch of it reduced to
// "is it there".
struct Watched {
  const char* name;
  const char* selectionPrefix;
  std::function<std::function<bool()>(std::function<void(bool)>)> watch;
  bool withoutADisplay;  // the answer when nothing can be asked
};

const Watched kWatched[] = {
    {"compositing manager", "_NET_WM_CM_S",
     [](std::function<void(bool)> changed) -> std::function<bool()> {
       std::shared_ptr<CompositorWatch> w = watchCompositor(std::move(changed));
       return [w] { return w->composited(); };
     },
     true},
    {"system tray", "_NET_SYSTEM_TRAY_S",
     [](std::function<void(bool)> changed) -> std::function<bool()> {
       std::shared_ptr<SystemTrayWatch> w = watchSystemTray(std::move(changed));
       return [w] { return w->present(); };
     },
     false},
};

TEST(DesktopManagerWatch, FollowsAManagerThatStartsAndStops) {
  for (const Watched& kind : kWatched) {
    SCOPED_TRACE(kind.name);
    Heard heard;
    auto first = std::make_unique<FakeManager>(kind.selectionPrefix);
    {
      const auto present = kind.watch([&](bool now) { heard.add(now); });
      EXPECT_TRUE(present()) << "a manager that ran before the watch";

      first->end();
      EXPECT_EQ(heard.waitFor(1), std::vector<bool>{false});
      EXPECT_FALSE(present());

      FakeManager second(kind.selectionPrefix);
      EXPECT_EQ(heard.waitFor(2), (std::vector<bool>{false, true}));
      EXPECT_TRUE(present());

      second.destroyWindow();
      EXPECT_EQ(heard.waitFor(3), (std::vector<bool>{false, true, false}));
      EXPECT_FALSE(present());
    }
  }
}

TEST(DesktopManagerWatch, WithoutADisplayTheSafeAnswerHolds) {
  for (const Watched& kind : kWatched) {
    SCOPED_TRACE(kind.name);
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    setenv("DISPLAY", ":65000", 1);
    const auto present = kind.watch([](bool) {});
    setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(present(), kind.withoutADisplay);
  }
}

}  // namespace
}  // namespace vocadra::platform
