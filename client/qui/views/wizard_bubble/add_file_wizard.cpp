/*
 * Loads one theme picture at construction, offers its size as the preferred size and paints it.
 */
#include "client/qui/views/wizard_bubble/add_file_wizard.h"

#include <QPainter>

#include "client/common/check.h"
#include "client/qui/views/kit.h"

AddFileWizard::AddFileWizard(QWidget* parent)
    : QWidget(parent), background_bmp_(qui::ThemeImage(kImage)) {}

QSize AddFileWizard::sizeHint() const {
  // The default QSize is invalid, which Qt layouts read as having no preference.
  return background_bmp_.isNull() ? QSize() : qui::LogicalSize(background_bmp_);
}

void AddFileWizard::paintEvent(QPaintEvent*) {
  if (!ZDCHECK_MSG(!background_bmp_.isNull(), "background_bmp_"))
    return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), background_bmp_);
}
