// The download progress window over the host's main window: the simulated
// host runs a Qt main window (offscreen) and hands its window id over in the
// host state block; tarvex-agdi.so shows its Qt windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "session_fixture.h"

// Font lookup keeps caches that it never frees; those are not the driver's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace agdi_test {
namespace {

// The host's application and main window, as an IDE has them for its life.
QWidget* host_window() {
  static int argc = 1;
  static char name[] = "uv-host";
  static char* argv[] = {name, nullptr};
  static QWidget* w = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);
    auto* main = new QWidget;
    main->setWindowTitle("host main window");
    main->setGeometry(140, 90, 900, 640);
    main->show();
    return main;
  }();
  return w;
}

class ProgressWindowTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The driver's Qt windows, not the headless prompter.
    unsetenv("TARVEX_AGDI_PROMPT");
    host_window();
  }
};

// Records the progress window as it is shown.
class ShowWatch : public QObject {
 public:
  int shown = 0;
  QWidget* parent = nullptr;
  QRect frame;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(o);
    if (e->type() == QEvent::Show && w != nullptr && w->objectName() == "dialog5021") {
      ++shown;
      parent = w->parentWidget();
      frame = w->frameGeometry();
    }
    return false;
  }
};

// Answers the driver's message boxes, so that a failure shows as text.
struct BoxAnswer {
  QStringList texts;
  QTimer timer;
  BoxAnswer() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        box->reject();
      }
    });
    timer.start(10);
  }
  std::string all() const { return texts.join("\n").toStdString(); }
};

TEST_F(ProgressWindowTest, ChildOfTheHostWindowAtItsLowerLeft) {
  QWidget* main = host_window();
  host_.state.mainWindow = reinterpret_cast<void*>(main->winId());
  startSession();
  ShowWatch watch;
  qApp->installEventFilter(&watch);
  BoxAnswer boxes;
  host_.image = {{0, read_bytes(std::string(AGDI_TARGET_DIR) + "/blinky.bin")}};
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << boxes.all();
  qApp->removeEventFilter(&watch);
  ASSERT_GE(watch.shown, 1);
  EXPECT_EQ(watch.parent, main);
  const QRect f = main->frameGeometry();
  EXPECT_EQ(watch.frame, QRect(f.x() + 8, f.y() + f.height() - 27, 399, 19));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.all();
}

TEST_F(ProgressWindowTest, WithoutAHostWindowTheDownloadStillRuns) {
  host_.state.mainWindow = nullptr;
  startSession();
  ShowWatch watch;
  qApp->installEventFilter(&watch);
  BoxAnswer boxes;
  host_.image = {{0, read_bytes(std::string(AGDI_TARGET_DIR) + "/blinky.bin")}};
  EXPECT_EQ(host_.drv.AG_Init(AG_INITITEM | AG_INITFLASHLOAD, nullptr), 0u) << boxes.all();
  qApp->removeEventFilter(&watch);
  EXPECT_GE(watch.shown, 1);
  EXPECT_EQ(watch.parent, nullptr);
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.all();
}

}  // namespace
}  // namespace agdi_test
