#pragma once
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The About box: the About picture and an OK button. Escape and the close box
// end it as OK does.
class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent = nullptr);

 private:
  QVBoxLayout layout_;
  QLabel picture_;
  QPushButton ok_;
};

inline constexpr const char* kAboutTitle = "Version Info.";
