/*
 * Puts one flushed line on a stream where a window would show a message box or an unanswered
 * folder browser, so that a run goes on without a user.
 */
#include "headless/headless_services.h"

namespace {

void writeLine(std::FILE* out, const std::string& line) {
  if (!out) return;
  std::fputs((line + "\n").c_str(), out);
  std::fflush(out);
}

}  // namespace

std::string messageLine(const std::string& caption, const std::string& text) {
  std::string line = "message: " + caption + ": ";
  for (size_t i = 0; i < text.size(); ++i) {
    // CR LF, a lone CR and LF are each one line break.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      line += "\\n";
    } else {
      line += text[i];
    }
  }
  return line;
}

std::string browseLine(int row) { return "browse: " + std::to_string(row); }

void HeadlessMessages::show(MessageIcon, const std::string& caption, const std::string& text) {
  writeLine(out_, messageLine(caption, text));
}

std::optional<std::string> HeadlessFolders::browseForFolder(int row) {
  // An answer kept for another row is left waiting.
  if (answer_ && answer_->row == row) {
    std::optional<std::string> folder = std::move(answer_->folder);
    // Moving the folder out leaves answer_ engaged, so without the reset a second browser of this
    // row would take it again.
    answer_.reset();
    return folder;
  }
  writeLine(out_, browseLine(row));
  return std::nullopt;
}

void HeadlessFolders::answerNext(int row, std::optional<std::string> folder) {
  answer_ = Answer{row, std::move(folder)};
}
