#include "zuflash/gui/about_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "zuflash/gui/widget_ids.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), version("ZuFlash Version 1.3.5") {
  set_id(this, 100);
  setWindowTitle("About ZuFlash");
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  version_ = set_id(new QLabel("ZuFlash Version 1.0"), 1001);
  auto* notice = new QLabel("Flash programmer of the Tarvex Cortex toolkit.");
  auto* ok = set_id(new QPushButton("OK"), 1);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QGridLayout(this);
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(version_, 0, 1);
  layout->addWidget(notice, 1, 1);
  layout->addWidget(ok, 0, 2);
  // The data exchange: the version text replaces the placeholder.
  version_->setText(version);
}
