#pragma once
#include "app/app_services.h"

class QWidget;

// The seams of the application object on Qt: message boxes, the folder
// browser, the wait cursor and the About box, owned by the given window.
class QtMessageBoxes final : public MessageBoxes {
 public:
  explicit QtMessageBoxes(QWidget* owner) : owner_(owner) {}
  void show(MessageIcon icon, const std::string& caption, const std::string& text) override;
  bool gathersLoadBoxes() const override { return true; }
  // One box for them all.
  void showTogether(MessageIcon icon, const std::vector<MessageText>& boxes) override;

 private:
  QWidget* owner_;
};

class QtFolderBrowser final : public FolderBrowser {
 public:
  explicit QtFolderBrowser(QWidget* owner) : owner_(owner) {}
  std::optional<std::string> browseForFolder(int row) override;

 private:
  QWidget* owner_;
};

class QtWaitCursor final : public WaitCursor {
 public:
  ~QtWaitCursor() override;
  void showWait() override;
  void showArrow() override;

 private:
  int depth_ = 0;  // override cursors set and not yet restored
};

class QtAboutBox final : public AboutBox {
 public:
  explicit QtAboutBox(QWidget* owner) : owner_(owner) {}
  void show() override;

 private:
  QWidget* owner_;
};
