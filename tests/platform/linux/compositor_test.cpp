// Runs on the private X server tests/platform/run starts, where no compositing manager runs. The test
// plays one: a connection of its own takes the selection a compositing manager owns, and lets it go in
// each of the ways one can (its client ending, its window destroyed).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/compositor.h"

// After everything else: Xlib defines macros (None, Bool, Status) that clash with names in GoogleTest.
#include <X11/Xlib.h>

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;

// A stand-in compositing manager: it owns _NET_WM_CM_S<screen> through a window of its own.
class FakeManager {
 public:
  FakeManager() : display_(XOpenDisplay(nullptr)) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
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

TEST(CompositorWatch, FollowsACompositingManagerThatStartsAndStops) {
  Heard heard;
  auto first = std::make_unique<FakeManager>();
  const auto watch = watchCompositor([&](bool composited) { heard.add(composited); });
  EXPECT_TRUE(watch->composited()) << "a manager that ran before the watch";

  first->end();
  EXPECT_EQ(heard.waitFor(1), std::vector<bool>{false});
  EXPECT_FALSE(watch->composited());

  FakeManager second;
  EXPECT_EQ(heard.waitFor(2), (std::vector<bool>{false, true}));
  EXPECT_TRUE(watch->composited());

  second.destroyWindow();
  EXPECT_EQ(heard.waitFor(3), (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(watch->composited());
}

TEST(CompositorWatch, WithoutADisplayWindowsCountAsComposited) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":65000", 1);
  const auto watch = watchCompositor([](bool) {});
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_TRUE(watch->composited());
}

}  // namespace
}  // namespace vocadra::platform
