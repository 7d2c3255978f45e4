#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "app/app_services.h"

// The window system's parts in a run without a window: message boxes and
// unanswered folder browsers become lines on a stream (standard error), and
// the About box is closed as soon as it opens.

// "message: CAPTION: TEXT", the text's line breaks written as \n.
std::string messageLine(const std::string& caption, const std::string& text);
// "browse: ROW".
std::string browseLine(int row);

// Design note: the program shows no box with OK and Cancel (the display depth
// questions have no counterpart here), so --answer has nothing to answer yet;
// every box is answered OK.
class HeadlessMessages final : public MessageBoxes {
 public:
  explicit HeadlessMessages(std::FILE* out) : out_(out) {}
  // Written as one line and answered OK.
  void show(MessageIcon icon, const std::string& caption, const std::string& text) override;

 private:
  std::FILE* out_;
};

// Answers the browser with the folder a script gave for the row, once;
// otherwise reports the browser as opened and answers Cancel.
class HeadlessFolders final : public FolderBrowser {
 public:
  explicit HeadlessFolders(std::FILE* out) : out_(out) {}
  std::optional<std::string> browseForFolder(int row) override;

  // The answer for the next browser of this row; none answers Cancel.
  void answerNext(int row, std::optional<std::string> folder);
  // Forgets an answer that no browser took.
  void clearAnswer() { answer_.reset(); }

 private:
  struct Answer {
    int row;
    std::optional<std::string> folder;
  };
  std::FILE* out_;
  std::optional<Answer> answer_;
};

// Design note: a run without a window shows no About box. It is closed at
// once, as if OK had been pressed, and nothing is written, since it changes
// nothing of the performance; the stream carries only what a script must see.
class HeadlessAbout final : public AboutBox {
 public:
  void show() override {}
};
