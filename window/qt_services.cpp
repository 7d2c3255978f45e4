#include "window/qt_services.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "app/stop_signals.h"
#include "window/about_dialog.h"

namespace {

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void QtMessageBoxes::show(MessageIcon icon, const std::string& caption, const std::string& text) {
  const QMessageBox::Icon qtIcon = icon == MessageIcon::Error     ? QMessageBox::Critical
                                   : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
  // Once a stop signal came, no box opens: the one open was cancelled, and the
  // program ends as soon as its caller returns to the loop.
  if (stopRequested()) return;
  QMessageBox box(qtIcon, fromUtf8(caption), fromUtf8(text), QMessageBox::Ok, owner_);
  box.exec();
}

void QtMessageBoxes::showTogether(MessageIcon icon, const std::vector<MessageText>& boxes) {
  if (boxes.empty()) return;
  const MessageText one = oneBoxOf(boxes);
  show(icon, one.caption, one.text);
}

std::optional<std::string> QtFolderBrowser::browseForFolder(int /*row*/) {
  if (stopRequested()) return std::nullopt;
  const QString folder = QFileDialog::getExistingDirectory(owner_, QString(), QDir::currentPath());
  if (folder.isEmpty()) return std::nullopt;
  return QFile::encodeName(folder).toStdString();
}

QtWaitCursor::~QtWaitCursor() {
  while (depth_ > 0) showArrow();
}

void QtWaitCursor::showWait() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++depth_;
}

void QtWaitCursor::showArrow() {
  if (depth_ == 0) return;
  QApplication::restoreOverrideCursor();
  --depth_;
}

void QtAboutBox::show() {
  AboutDialog dialog(owner_);
  dialog.exec();
  // The keyboard goes back to the main window, with or without a window
  // manager to hand it over.
  if (owner_) owner_->activateWindow();
}
