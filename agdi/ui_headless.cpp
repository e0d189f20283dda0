// The headless prompter: boxes are written to a log (or standard error) and
// answered at once; the setup dialog is closed with OK as it was opened; the
// progress window records what it was sent.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "agdi/setup_model.h"
#include "agdi/ui.h"

namespace {

class Log {
 public:
  explicit Log(const char* path) : path_(path != nullptr ? path : "") {}
  void line(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_);
    FILE* f = path_.empty() ? stderr : std::fopen(path_.c_str(), "a");
    if (f == nullptr) return;
    std::string escaped;
    for (char c : text) escaped += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    std::fprintf(f, "%s\n", escaped.c_str());
    if (f != stderr) std::fclose(f);
  }

 private:
  std::mutex m_;
  std::string path_;
};

class HeadlessProgress : public progress_window {
 public:
  explicit HeadlessProgress(Log& log) : log_(log) {}
  void post(uint32_t code, uint32_t value, const char* text) override {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    queue_.push_back("progress " + std::to_string(code) + " " + (text != nullptr ? text : std::to_string(value)));
    cv_.notify_all();
  }
  void postClose() override {
    std::lock_guard<std::mutex> lock(m_);
    closeAsked_ = true;
    cv_.notify_all();
  }
  void runModal(const std::function<void()>& up, const std::function<void()>& down) override {
    up();
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return closeAsked_ || !queue_.empty(); });
      while (!queue_.empty()) {
        log_.line(queue_.front());
        queue_.pop_front();
      }
      if (closeAsked_) break;
    }
    closed_ = true;
    lock.unlock();
    log_.line("progress close");
    down();
  }

 private:
  Log& log_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closeAsked_ = false;
  bool closed_ = false;
};

class Headless : public ui_prompter {
 public:
  explicit Headless(const char* path) : log_(path) {}
  void message(const char* text, ui_icon icon) override {
    static const char* const kIcons[] = {"warning", "error", "info"};
    log_.line(std::string("box Tarvex-Driver ") + kIcons[icon] + ": " + text);
  }
  int setup(setup_model& model, int page) override {
    log_.line("setup page " + std::to_string(page));
    model.ok();
    return 1;
  }
  progress_window* createProgress(void*) override { return new HeadlessProgress(log_); }

 private:
  Log log_;
};

}  // namespace

ui_prompter* ui_makeHeadless(const char* logPath) { return new Headless(logPath); }

ui_prompter& ui() {
  static ui_prompter* p = [] {
    const char* log = std::getenv("TARVEX_AGDI_PROMPT");
    if (log != nullptr && log[0] != '\0') return ui_makeHeadless(log);
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
                         std::getenv("QT_QPA_PLATFORM") != nullptr;
    ui_prompter* qt = display ? ui_makeQt() : nullptr;
    return qt != nullptr ? qt : ui_makeHeadless(nullptr);
  }();
  return *p;
}
