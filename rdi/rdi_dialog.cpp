// The configuration dialog (resource 3000) in Qt Widgets: a thin view over
// rdi_dialog_model, run modally by WinRDI_Config.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/winsys.h"
#include "rdi/rdi_config.h"
#include "rdi/rdi_dialog_model.h"

namespace {

// Control identifiers, also the widgets' object names ("id1060", ...).
enum : int {
  IDC_ADAPTER = 1060,
  IDC_CLOCK = 1064,
  IDC_PORT = 1065,
  IDC_RESET = 1066,
  IDC_DEVICE_TREE = 3003,
  IDC_CACHE_CODE = 3004,
  IDC_RUN_AFTER = 3005,
  IDC_UNUSED_STATIC = 1000,
  IDD_CONFIG = 3000,
};

QString id_name(int id) { return QStringLiteral("id%1").arg(id); }

class CDialogConfig : public QDialog {
 public:
  explicit CDialogConfig(rdi_dialog_model& model, QWidget* parent) : QDialog(parent), m_(model) {
    setObjectName(id_name(IDD_CONFIG));
    build();
  }

  // Fills the controls as the dialog opens.
  void load() {
    setWindowTitle(QStringLiteral("Tarvex RDI Configuration"));
    fillTree();
    {
      const QSignalBlocker b(adapter_);
      adapter_->clear();
      for (const std::string& a : m_.adapters) adapter_->addItem(QString::fromStdString(a));
      adapter_->setCurrentIndex(m_.adapterIndex);
    }
    showPorts();
    showClock();
    {
      const QSignalBlocker b(reset_);
      reset_->setCurrentIndex(m_.values.resetMode);
    }
    const QSignalBlocker b1(cache_), b2(runAfter_);
    cache_->setChecked(m_.values.cacheValue == 0);
    runAfter_->setChecked(m_.values.runAfter == 1);
  }

 private:
  void build() {
    auto* grid = new QGridLayout;
    auto combo = [&](int id, const char* label, int row) {
      auto* c = new QComboBox(this);
      c->setObjectName(id_name(id));
      grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
      grid->addWidget(c, row, 1);
      return c;
    };
    adapter_ = combo(IDC_ADAPTER, "Adapter:", 0);
    clock_ = combo(IDC_CLOCK, "Max Clock:", 1);
    port_ = combo(IDC_PORT, "Port:", 2);
    reset_ = combo(IDC_RESET, "Reset:", 3);
    for (const char* t : rdi_clockTexts) clock_->addItem(QString::fromLatin1(t));
    for (const char* t : rdi_resetTexts) reset_->addItem(QString::fromLatin1(t));
    auto* adapterBox = new QGroupBox(QStringLiteral("Adapter Config"), this);
    adapterBox->setLayout(grid);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(id_name(IDC_DEVICE_TREE));
    tree_->setHeaderHidden(true);
    cache_ = new QCheckBox(QStringLiteral("Cache Code"), this);
    cache_->setObjectName(id_name(IDC_CACHE_CODE));
    runAfter_ = new QCheckBox(QStringLiteral("Run After Download"), this);
    runAfter_->setObjectName(id_name(IDC_RUN_AFTER));
    auto* optionBox = new QGroupBox(QStringLiteral("Additional Option "), this);
    auto* optionLayout = new QVBoxLayout;
    optionLayout->addWidget(runAfter_);
    optionBox->setLayout(optionLayout);
    auto* unused = new QLabel(this);
    unused->setObjectName(id_name(IDC_UNUSED_STATIC));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("id1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("id2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* left = new QVBoxLayout;
    left->addWidget(adapterBox);
    left->addWidget(optionBox);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(tree_);
    right->addWidget(cache_);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(unused);
    all->addWidget(buttons);

    connect(adapter_, &QComboBox::currentIndexChanged, this, [this](int i) {
      rdi_dialog_adapterChanged(m_, i);
      showPorts();
      showClock();
    });
    connect(clock_, &QComboBox::currentIndexChanged, this, [this](int i) { rdi_dialog_clockChanged(m_, i); });
    connect(port_, &QComboBox::currentIndexChanged, this, [this](int i) { rdi_dialog_portChanged(m_, i); });
    connect(reset_, &QComboBox::currentIndexChanged, this, [this](int i) { rdi_dialog_resetChanged(m_, i); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
      if (item == nullptr) return;
      rdi_dialog_deviceSelected(m_, static_cast<const rdi_tree_item*>(item->data(0, Qt::UserRole).value<void*>()));
      showClock();
    });
    connect(cache_, &QCheckBox::clicked, this, [this](bool on) { rdi_dialog_cacheClicked(m_, on); });
    connect(runAfter_, &QCheckBox::clicked, this, [this](bool on) { rdi_dialog_runAfterClicked(m_, on); });
  }

  void addItems(QTreeWidgetItem* parent, const rdi_tree_item& item, QTreeWidgetItem** selected) {
    for (const auto& child : item.children) {
      auto* w = new QTreeWidgetItem(parent, QStringList(QString::fromStdString(child->name)));
      w->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(child.get())));
      if (child.get() == m_.deviceItem) *selected = w;
      addItems(w, *child, selected);
    }
  }

  void fillTree() {
    const QSignalBlocker b(tree_);
    tree_->clear();
    auto* root = new QTreeWidgetItem(tree_, QStringList(QString::fromStdString(m_.root.name)));
    root->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(&m_.root)));
    QTreeWidgetItem* selected = nullptr;
    addItems(root, m_.root, &selected);
    root->setExpanded(true);
    if (selected != nullptr) {
      if (selected->parent() != nullptr) selected->parent()->setExpanded(true);
      tree_->setCurrentItem(selected);
    }
  }

  void showPorts() {
    const QSignalBlocker b(port_);
    port_->clear();
    for (const std::string& p : m_.ports) port_->addItem(QString::fromStdString(p));
    port_->setCurrentIndex(m_.portIndex);
  }

  void showClock() {
    const QSignalBlocker b(clock_);
    clock_->setCurrentIndex(m_.clockIndex);
  }

  rdi_dialog_model& m_;
  QComboBox* adapter_ = nullptr;
  QComboBox* clock_ = nullptr;
  QComboBox* port_ = nullptr;
  QComboBox* reset_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QCheckBox* cache_ = nullptr;
  QCheckBox* runAfter_ = nullptr;
};

// The parent window as the host gave it, when it is a widget of this
// process's GUI; any other handle gives a dialog without owner.
QWidget* parent_widget(void* hwnd) {
  if (hwnd == nullptr) return nullptr;
  for (QWidget* w : QApplication::allWidgets())
    if (static_cast<void*>(w) == hwnd) return w;
  return nullptr;
}

}  // namespace

int rdi_configDialog(void* parent) {
  // A host without a GUI application of its own gets one for the dialog's run.
  std::unique_ptr<QApplication> ownApp;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    if (QCoreApplication::instance() != nullptr) return 0;  // a console application: no widgets
    static int argc = 1;
    static char name[] = "ZuRDI";
    static char* argv[] = {name, nullptr};
    ownApp = std::make_unique<QApplication>(argc, argv);
  }
  rdi_dialog_model model;
  rdi_dialog_open(model, rdi_dialogValuesFromState());
  int result;
  {
    CDialogConfig dialog(model, parent_widget(parent));
    dialog.load();
    if (platform::winsys::ModalHandler h = platform::winsys::modal_handler())
      result = h(&dialog, "CDialogConfig");
    else
      result = dialog.exec();
  }
  if (result == QDialog::Accepted) rdi_applyDialogValues(model.values);
  return 0;
}
