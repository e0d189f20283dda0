// The Qt windows of the driver, built without running them (tests grab them).
#pragma once

class QDialog;
struct setup_model;

// Makes sure a QApplication exists (the host may run none).
void ui_qt_ensureApplication();
QDialog* ui_qt_buildSetup(setup_model& model, int page);
QDialog* ui_qt_buildPicker(setup_model& model);
