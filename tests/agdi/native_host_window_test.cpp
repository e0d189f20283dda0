// The download progress window over a host main window of another process,
// as a real IDE's main window is: an X server (Xvfb) of the test's own, a
// helper program that owns a plain native window, and tarvex-agdi.so showing
// its Qt windows on that server. Where the progress window stands is asked of
// the X server, not of Qt.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <string>

#include "session_fixture.h"

extern "C" char** environ;

// Font lookup, the X client libraries and the desktop bus keep caches that
// they never free; those are not the driver's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libxcb\nleak:libQt6XcbQpa\nleak:libxkbcommon\nleak:libX11\nleak:libdbus-1\n";
}

namespace agdi_test {
namespace {

// A child with its standard output (and input, when asked) on pipes.
struct Child {
  pid_t pid = -1;
  int out = -1, in = -1;
  bool start(const std::vector<std::string>& argv, bool withInput, int keepFd = -1) {
    int o[2], i[2] = {-1, -1};
    if (pipe(o) != 0 || (withInput && pipe(i) != 0)) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, o[1], keepFd >= 0 ? keepFd : 1);
    if (withInput) posix_spawn_file_actions_adddup2(&fa, i[0], 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int r = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(o[1]);
    out = o[0];
    if (withInput) {
      close(i[0]);
      in = i[1];
    }
    return r == 0;
  }
  std::string line() {
    std::string s;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  void stop() {
    if (in >= 0) close(in);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    pid = -1;
    in = out = -1;
  }
};

Child g_xserver;

// The test's own X server; DISPLAY names it. False when there is none to start.
bool start_xserver() {
  static const bool up = [] {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    // -displayfd: the server picks a free display and writes its number.
    if (!g_xserver.start({"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                         false, 3))
      return false;
    const std::string number = g_xserver.line();
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::atexit([] { g_xserver.stop(); });
    return true;
  }();
  return up;
}

QApplication* host_application() {
  static int argc = 1;
  static char name[] = "uv-host";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return new QApplication(argc, argv);
  }();
  return app;
}

// Geometry of a window in root coordinates, as the X server has it.
bool x_geometry(xcb_connection_t* c, xcb_window_t w, QRect* out) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  if (g == nullptr) return false;
  xcb_translate_coordinates_reply_t* t =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, g->root, 0, 0), nullptr);
  const bool ok = t != nullptr;
  if (ok) *out = QRect(t->dst_x, t->dst_y, g->width, g->height);
  free(t);
  free(g);
  return ok;
}

class NativeHostWindowTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!start_xserver()) GTEST_SKIP() << "no Xvfb to run a host window on";
    unsetenv("TARVEX_AGDI_PROMPT");  // the driver's Qt windows
    host_application();
    xcb_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(xcb_));
  }
  void TearDown() override {
    helper_.stop();
    if (xcb_ != nullptr) xcb_disconnect(xcb_);
    SessionTest::TearDown();
  }
  Child helper_;
  xcb_connection_t* xcb_ = nullptr;
};

TEST_F(NativeHostWindowTest, ProgressWindowStandsOverTheLowerLeftCorner) {
  ASSERT_TRUE(helper_.start({AGDI_NATIVE_WINDOW, "140", "90", "900", "640"},
                            true));
  const unsigned long id = std::strtoul(helper_.line().c_str(), nullptr, 16);
  ASSERT_NE(id, 0u);
  QRect host;
  ASSERT_TRUE(x_geometry(xcb_, static_cast<xcb_window_t>(id), &host));
  ASSERT_EQ(host, QRect(140, 90, 900, 640));

  host_.state.mainWindow = reinterpret_cast<void*>(id);
  startSession();
  // While the download runs: where the X server has the progress window, and
  // the driver's message boxes answered so that a failure shows as text.
  QRect seen;
  QStringList boxes;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes << box->text();
      box->reject();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "dialog5021" || !w->isVisible()) continue;
      QRect r;
      if (x_geometry(xcb_, static_cast<xcb_window_t>(w->winId()), &r)) seen = r;
    }
  });
  poll.start(2);
  host_.image = {{0, read_bytes(std::string(AGDI_TARGET_DIR) + "/blinky.bin")}};
  host_.chunkSize = 4;  // many chunks: the window stays up a while
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << boxes.join("\n").toStdString();
  poll.stop();
  EXPECT_EQ(seen, QRect(host.x() + 8, host.y() + host.height() - 27, 399, 19));
}

}  // namespace
}  // namespace agdi_test
