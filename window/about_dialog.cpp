/*
 * Builds a modal dialog in its constructor, a fixed-size picture stacked over a centred OK button
 * whose click closes it through accept().
 */
#include "window/about_dialog.h"

#include <QPixmap>

#include "display/bitmap_loader.h"
#include "display/control_panel.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ok_(QStringLiteral("OK")) {
  setWindowTitle(QString::fromLatin1(kAboutTitle));
  setModal(true);
  setLayout(&layout_);
  layout_.setContentsMargins(0, 0, 0, 6);
  // The dialog follows the layout's size hint, so the user cannot resize it.
  layout_.setSizeConstraint(QLayout::SetFixedSize);
  picture_.setObjectName(QStringLiteral("aboutPicture"));
  picture_.setPixmap(QPixmap(QString::fromStdString(bitmapResourcePath(kAboutPicture))));
  picture_.setFixedSize(334, 254);
  layout_.addWidget(&picture_);
  ok_.setDefault(true);
  ok_.setFixedWidth(60);
  connect(&ok_, &QPushButton::clicked, this, &QDialog::accept);
  layout_.addWidget(&ok_, 0, Qt::AlignHCenter);
}
