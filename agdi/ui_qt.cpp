#include "agdi/ui_qt.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdlib>
#include <mutex>

#ifdef TARVEX_AGDI_XCB
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include "agdi/setup_model.h"
#include "zuflash/gui/tab_sheet.h"
#include "zuflash/gui/text_progress_ctrl.h"
#include "agdi/ui.h"

namespace {

// Enter and Escape do not close the setup dialog.
class SetupDialog : public QDialog {
 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(e);
  }
};

QTreeWidget* make_list(QWidget* parent, const QStringList& columns, const QList<int>& widths) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHeaderLabels(columns);
  for (int i = 0; i < widths.size(); ++i) list->setColumnWidth(i, widths[i]);
  return list;
}

// The file name: the one thing that tells apart algorithms with the same
// description.
QString file_name(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return QString::fromStdString(cut == std::string::npos ? path : path.substr(cut + 1));
}

// The full path of a row, held behind the file name it shows.
std::string row_path(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toString().toStdString(); }

QWidget* debug_page(setup_model& m, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName("page5001");
  auto* grid = new QGridLayout(page);
  auto* adapter = new QComboBox(page);
  adapter->setObjectName("combo5004");
  auto* port = new QComboBox(page);
  port->setObjectName("combo5005");
  auto* clock = new QComboBox(page);
  clock->setObjectName("combo5002");
  auto* reset = new QComboBox(page);
  reset->setObjectName("combo5003");
  auto* connect = new QComboBox(page);
  connect->setObjectName("combo5006");
  auto* cache = new QCheckBox(" Cache Code ", page);
  cache->setObjectName("check5013");
  auto* group = new QGroupBox(page);
  group->setObjectName("group5015");
  auto* idcode = new QLineEdit(group);
  idcode->setObjectName("edit5012");
  idcode->setReadOnly(true);
  auto* name = new QLineEdit(group);
  name->setObjectName("edit5014");
  name->setReadOnly(true);
  auto* msg = new QLabel(page);
  msg->setObjectName("static5018");
  auto* g = new QGridLayout(group);
  g->addWidget(new QLabel("IDCODE:", group), 0, 0);
  g->addWidget(idcode, 0, 1);
  g->addWidget(new QLabel("Device Name:", group), 1, 0);
  g->addWidget(name, 1, 1);

  const char* labels[] = {"Adapter:", "Port:", "Max Clock:", "Reset Option:", "Connect:"};
  QWidget* fields[] = {adapter, port, clock, reset, connect};
  for (int i = 0; i < 5; ++i) {
    grid->addWidget(new QLabel(labels[i], page), i, 0);
    grid->addWidget(fields[i], i, 1);
  }
  grid->addWidget(cache, 5, 1);
  grid->addWidget(group, 0, 2, 4, 1);
  grid->addWidget(msg, 6, 0, 1, 3);

  m.initDebugPage();
  for (const std::string& n : m.adapterNames()) adapter->addItem(QString::fromStdString(n));
  for (const choice& c : kClockChoices) clock->addItem(c.text);
  for (const choice& c : kResetChoices) reset->addItem(c.text);
  for (const char* c : kConnectChoices) connect->addItem(c);

  auto refresh = [=, &m] {
    const QSignalBlocker b1(adapter), b2(port), b3(clock), b4(reset), b5(connect), b6(cache);
    adapter->setCurrentIndex(m.adapterIndex);
    port->clear();
    for (const choice& c : m.ports) port->addItem(c.text);
    port->setCurrentIndex(m.portIndex);
    clock->setCurrentIndex(m.clockIndex);
    reset->setCurrentIndex(m.resetIndex);
    connect->setCurrentIndex(m.settings.conOpt < 4 ? static_cast<int>(m.settings.conOpt) : -1);
    cache->setChecked(m.cacheCodeTicked());
    group->setTitle(QString::fromStdString(m.groupTitle));
    msg->setText(QString::fromStdString(m.message));
    idcode->setText(QString::fromStdString(m.idcodeText));
    name->setText(QString::fromStdString(m.deviceText));
  };
  refresh();
  QObject::connect(adapter, &QComboBox::activated, page, [=, &m](int i) { m.chooseAdapter(i); refresh(); });
  QObject::connect(port, &QComboBox::activated, page, [=, &m](int i) { m.choosePort(i); refresh(); });
  QObject::connect(clock, &QComboBox::activated, page, [=, &m](int i) { m.chooseClock(i); refresh(); });
  QObject::connect(reset, &QComboBox::activated, page, [=, &m](int i) { m.chooseReset(i); refresh(); });
  QObject::connect(connect, &QComboBox::activated, page, [=, &m](int i) { m.chooseConnect(i); });
  QObject::connect(cache, &QCheckBox::toggled, page, [=, &m](bool on) { m.setCacheCode(on); });
  QTimer::singleShot(100, page, [=, &m] { m.detect(); refresh(); });
  return page;
}

void fill_rows(QTreeWidget* list, const std::vector<flm_row>& rows, bool withRange) {
  list->clear();
  for (const flm_row& r : rows) {
    QStringList cols = {file_name(r.path), QString::fromStdString(r.description), QString::fromStdString(r.type),
                        QString::fromStdString(r.size)};
    if (withRange) cols << QString::fromStdString(r.range);
    auto* item = new QTreeWidgetItem(cols);
    item->setData(0, Qt::UserRole, QString::fromStdString(r.path));
    item->setToolTip(0, QString::fromStdString(r.path));
    list->addTopLevelItem(item);
  }
}

QWidget* flash_page(setup_model& m, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName("page5004");
  auto* v = new QVBoxLayout(page);
  auto* eraseBox = new QGroupBox("Download Function", page);
  auto* eh = new QHBoxLayout(eraseBox);
  auto* full = new QRadioButton("Erase Full Chip", eraseBox);
  auto* affected = new QRadioButton("Erase Affected", eraseBox);
  auto* none = new QRadioButton("Do not Erase", eraseBox);
  full->setObjectName("radio5003");
  affected->setObjectName("radio5004");
  none->setObjectName("radio5005");
  auto* runAfter = new QCheckBox("Run after Download", eraseBox);
  runAfter->setObjectName("check5017");
  auto* verify = new QCheckBox("Verify Download", eraseBox);
  verify->setObjectName("check5018");
  for (QWidget* w : {static_cast<QWidget*>(full), static_cast<QWidget*>(affected), static_cast<QWidget*>(none),
                     static_cast<QWidget*>(runAfter), static_cast<QWidget*>(verify)})
    eh->addWidget(w);
  (m.eraseMode == 1 ? full : m.eraseMode == 2 ? affected : none)->setChecked(true);
  runAfter->setChecked(m.runAfter != 0);
  verify->setChecked(m.verifyAfter != 0);
  QObject::connect(full, &QRadioButton::clicked, page, [&m] { m.eraseMode = 1; });
  QObject::connect(affected, &QRadioButton::clicked, page, [&m] { m.eraseMode = 2; });
  QObject::connect(none, &QRadioButton::clicked, page, [&m] { m.eraseMode = 0; });
  QObject::connect(runAfter, &QCheckBox::toggled, page, [&m](bool on) { m.runAfter = on; });
  QObject::connect(verify, &QCheckBox::toggled, page, [&m](bool on) { m.verifyAfter = on; });

  auto* list = make_list(page, {"filePath", "Description", "Device Type", "Device Size", "Address Range"},
                         {100, 152, 152, 72, 152});
  list->setObjectName("list5008");
  auto* add = new QPushButton("Add", page);
  add->setObjectName("button5010");
  auto* remove = new QPushButton("Remove", page);
  remove->setObjectName("button5011");
  remove->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(add);
  buttons->addWidget(remove);
  v->addWidget(eraseBox);
  v->addWidget(list);
  v->addLayout(buttons);

  auto rebuild = [=, &m] {
    fill_rows(list, m.flashRows(), true);
    remove->setEnabled(false);
  };
  rebuild();
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, page,
                   [=] { remove->setEnabled(!list->selectedItems().isEmpty()); });
  QObject::connect(remove, &QPushButton::clicked, page, [=, &m] {
    const auto sel = list->selectedItems();
    if (sel.isEmpty()) return;
    m.removePath(row_path(sel.first()));
    rebuild();
  });
  QObject::connect(add, &QPushButton::clicked, page, [=, &m] {
    QDialog* picker = ui_qt_buildPicker(m);
    picker->exec();
    delete picker;
    rebuild();
  });
  return page;
}

// The frame of a native window as the window system has it: its top-level
// ancestor (the window manager's frame, or the window itself without one) in
// root coordinates. A window of another program has no geometry that Qt
// knows; false where the window system cannot be asked.
bool native_frame(WId id, QRect* out) {
#ifdef TARVEX_AGDI_XCB
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c == nullptr) return false;
  auto w = static_cast<xcb_window_t>(id);
  for (int hops = 0; hops < 64; ++hops) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (tree == nullptr) return false;
    const xcb_window_t parent = tree->parent, root = tree->root;
    std::free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) break;
    w = parent;
  }
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  if (g == nullptr) return false;
  const int border = 2 * g->border_width;
  *out = QRect(g->x, g->y, g->width + border, g->height + border);
  std::free(g);
  return true;
#else
  (void)id;
  (void)out;
  return false;
#endif
}

// The host's main window from the handle in its state block: the window
// system's id of that window. A window of this process is its widget; a
// window of another program is wrapped as a foreign window.
class QtProgress : public progress_window {
 public:
  explicit QtProgress(void* hostWindow) {
    const auto id = reinterpret_cast<WId>(hostWindow);
    QWidget* owner = id != 0 ? QWidget::find(id) : nullptr;
    if (owner != nullptr) owner = owner->window();
    else if (id != 0) foreign_ = QWindow::fromWinId(id);
    hostId_ = id;
    dialog_ = new QDialog(owner);
    dialog_->setObjectName("dialog5021");
    dialog_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    bar_ = new CTextProgressCtrl(dialog_);
    bar_->setObjectName("progress5022");
    bar_->setGeometry(0, 0, 399, 19);
    bar_->send(PBM_SETPOS, 0);
    bar_->send(PBM_SETSHOWTEXT, 0);
    bar_->setWindowText(QString());
    dialog_->resize(399, 19);
  }
  ~QtProgress() override {
    delete dialog_;
    delete foreign_;
  }
  void post(uint32_t code, uint32_t value, const char* text) override {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return;
    const QString caption = text != nullptr ? QString::fromUtf8(text) : QString();
    QMetaObject::invokeMethod(dialog_, [this, code, value, caption] { apply(code, value, caption); },
                              Qt::QueuedConnection);
  }
  void postClose() override {
    std::lock_guard<std::mutex> lock(m_);
    QMetaObject::invokeMethod(dialog_, [this] { dialog_->reject(); }, Qt::QueuedConnection);
  }
  void runModal(const std::function<void()>& up, const std::function<void()>& down) override {
    place();
    QTimer::singleShot(0, dialog_, [up] { up(); });
    dialog_->exec();
    {
      std::lock_guard<std::mutex> lock(m_);
      closed_ = true;
    }
    down();
  }

 private:
  void apply(uint32_t code, uint32_t value, const QString& caption) {
    switch (code) {
      case PROGRESS_SHOW:
        bar_->send(PBM_SETSHOWTEXT, 1);
        bar_->send(PBM_SETRANGE32, 0, static_cast<intptr_t>(value));
        bar_->show();
        break;
      case PROGRESS_POS: bar_->send(PBM_SETPOS, value); break;
      case PROGRESS_TITLE: bar_->setWindowText(caption); break;
      case PROGRESS_HIDE:
      case PROGRESS_FAILED:
        bar_->send(PBM_SETPOS, 0);
        bar_->send(PBM_SETSHOWTEXT, 0);
        bar_->setWindowText(QString());
        bar_->hide();
        break;
      default: break;
    }
  }
  // Over the host window's lower left corner: its left edge + 8, its bottom
  // edge - 27, the edges of its frame as the window system has them. Without
  // a host window the window system places it.
  void place() {
    QRect host;
    if (QWidget* owner = dialog_->parentWidget()) {
      host = owner->frameGeometry();
    } else if (foreign_ != nullptr) {
      if (!native_frame(hostId_, &host)) host = foreign_->frameGeometry();
      dialog_->winId();  // the native window, to be made transient for the host's
      if (QWindow* w = dialog_->windowHandle()) w->setTransientParent(foreign_);
    }
    if (host.isValid()) dialog_->setGeometry(host.x() + 8, host.y() + host.height() - 27, 399, 19);
  }

  WId hostId_ = 0;
  QDialog* dialog_;
  QWindow* foreign_ = nullptr;
  CTextProgressCtrl* bar_;
  std::mutex m_;
  bool closed_ = false;
};

class QtPrompter : public ui_prompter {
 public:
  void message(const char* text, ui_icon icon) override {
    const QMessageBox::Icon i = icon == UI_ICON_ERROR  ? QMessageBox::Critical
                                : icon == UI_ICON_INFO ? QMessageBox::Information
                                                       : QMessageBox::Warning;
    QMessageBox box(i, "Tarvex-Driver", QString::fromLocal8Bit(text), QMessageBox::Ok);
    box.exec();
  }
  int setup(setup_model& model, int page) override {
    QDialog* d = ui_qt_buildSetup(model, page);
    const int ok = d->exec() == QDialog::Accepted;
    delete d;
    if (ok) model.ok();
    return ok;
  }
  progress_window* createProgress(void* parent) override { return new QtProgress(parent); }
};

}  // namespace

void ui_qt_ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "tarvex-agdi";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

QDialog* ui_qt_buildSetup(setup_model& model, int page) {
  ui_qt_ensureApplication();
  auto* d = new SetupDialog;
  d->setObjectName("dialog5006");
  d->setWindowTitle("Tarvex Target Driver Setup");
  auto* v = new QVBoxLayout(d);
  auto* tabs = new CTabSheet(d);
  tabs->setObjectName("tab5016");
  tabs->addPage(debug_page(model, tabs), 5001, "Debug");
  tabs->addPage(flash_page(model, tabs), 5004, "Flash Download");
  tabs->showPages();
  tabs->setCurrentIndex(page == 1 ? 1 : 0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  v->addWidget(tabs);
  v->addWidget(buttons);
  d->resize(720, 380);
  return d;
}

QDialog* ui_qt_buildPicker(setup_model& model) {
  ui_qt_ensureApplication();
  auto* d = new QDialog;
  d->setObjectName("dialog5005");
  d->setWindowTitle("Add Programming Algorithm");
  auto* v = new QVBoxLayout(d);
  auto* list = make_list(d, {"filePath", "Description", "Device Type", "Device Size"}, {100, 162, 152, 72});
  list->setObjectName("list5009");
  fill_rows(list, setup_model::pickerRows(), false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(buttons, &QDialogButtonBox::accepted, d, [=, &model] {
    const auto sel = list->selectedItems();
    if (!sel.isEmpty()) model.addPath(row_path(sel.first()));
    d->accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  v->addWidget(list);
  v->addWidget(buttons);
  d->resize(540, 300);
  return d;
}

ui_prompter* ui_makeQt() {
  ui_qt_ensureApplication();
  return new QtPrompter;
}
