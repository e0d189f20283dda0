// The dialogs' controls are named by their ids ("idc_1012"), so that code and
// tests find them by the numbers the dialogs were designed with.
#pragma once

#include <QString>
#include <QWidget>

template <typename W>
W* set_id(W* widget, int id) {
  widget->setObjectName(QStringLiteral("idc_%1").arg(id));
  return widget;
}

template <typename W>
W* find_id(const QWidget* root, int id) {
  return root->findChild<W*>(QStringLiteral("idc_%1").arg(id));
}
