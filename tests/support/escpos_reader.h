#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvanta::test {

// What a thermal printer would print from the till's ESC/POS bytes. Knows exactly the commands
// the renderers send (ESC @, ESC a n, GS ! n, ESC E n, LF, GS V 66 0, ESC p 0 25 250, GS v 0 and
// its image) and refuses any other command or control byte.
struct PrintedLine {
  std::string text;
  int align = 0;  // 0 left, 1 centre, 2 right
  bool big = false;
  bool bold = false;
};

struct PrintedImage {
  int bytesPerRow = 0;
  int height = 0;
  int align = 0;
  QByteArray bits;
  bool black(int x, int y) const;
};

struct Printout {
  std::vector<PrintedLine> lines;
  std::vector<PrintedImage> images;
  int inits = 0;
  int cuts = 0;
  int kicks = 0;
  // "init", "line", "image", "cut", "kick" in the order printed.
  std::vector<std::string> events;

  // The texts of the lines, in order.
  std::vector<std::string> texts() const;
  // The first line whose text starts with `prefix`, or nullptr.
  const PrintedLine* lineStarting(const std::string& prefix) const;
  bool hasLineStarting(const std::string& prefix) const { return lineStarting(prefix) != nullptr; }
  // Every image stacked top to bottom, black on white.
  QImage picture() const;
};

class EscPosError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws EscPosError naming the offset of the first byte it does not know.
Printout readEscPos(const QByteArray& bytes);

// "1B 40 0A" for failure messages.
std::string hexOf(const QByteArray& bytes);
// The bytes of "1B 40 0A".
QByteArray bytesOf(const char* hex);

// Saves the printed images as build/screens/<name>.png and gives the path.
QString savePrintout(const Printout& printout, const QString& name);

}  // namespace corvanta::test
