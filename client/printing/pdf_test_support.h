// Reading printed PDF files back in tests: the words with their boxes
// (poppler's pdftotext -bbox), the pixels of a page (pdftoppm), in page
// pixels of 1/96 inch, and the names of the embedded fonts (pdffonts).
#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "tests/support/run_tool.h"

namespace printing_test {

struct PdfWord {
  int page;  // from 1
  double xMin, yMin, xMax, yMax;  // page pixels
  QString text;
};

struct PdfText {
  std::vector<double> pageWidths, pageHeights;  // page pixels
  std::vector<PdfWord> words;

  int pageCount() const { return int(pageWidths.size()); }
  std::vector<PdfWord> on(int page) const {
    std::vector<PdfWord> found;
    for (const PdfWord& word : words) {
      if (word.page == page) found.push_back(word);
    }
    return found;
  }
  // The first word `text` on `page` (0: any page); null when none.
  const PdfWord* find(const QString& text, int page = 0) const {
    for (const PdfWord& word : words) {
      if (word.text == text && (page == 0 || word.page == page)) return &word;
    }
    return nullptr;
  }
};

// The text of `pdf` as a reader copies it (pdftotext, reading order).
inline QString readPdfPlainText(const QString& pdf) {
  return QString::fromStdString(halvenor_test::runTool("pdftotext", {pdf.toStdString(), "-"}).output);
}

// Points (1/72 inch) to page pixels (1/96 inch).
inline double pagePixels(double points) { return points * 96.0 / 72.0; }

inline PdfText readPdfText(const QString& pdf) {
  PdfText text;
  QTemporaryDir dir;
  QString html = dir.filePath("words.html");
  halvenor_test::runTool("pdftotext", {"-bbox", pdf.toStdString(), html.toStdString()});
  QFile file(html);
  if (!file.open(QIODevice::ReadOnly)) return text;
  QString content = QString::fromUtf8(file.readAll());
  static const QRegularExpression tag(
      R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto match = tag.globalMatch(content); match.hasNext();) {
    auto m = match.next();
    if (!m.captured(1).isEmpty()) {
      text.pageWidths.push_back(pagePixels(m.captured(1).toDouble()));
      text.pageHeights.push_back(pagePixels(m.captured(2).toDouble()));
    } else {
      // The text layer as it stands: a radical where an ideograph was
      // drawn is a fault of the file, not to be compared away.
      QString word = m.captured(7);
      word.replace("&lt;", "<").replace("&gt;", ">").replace("&apos;", "'").replace("&quot;", "\"").replace("&amp;", "&");
      text.words.push_back({text.pageCount(), pagePixels(m.captured(3).toDouble()),
                            pagePixels(m.captured(4).toDouble()), pagePixels(m.captured(5).toDouble()),
                            pagePixels(m.captured(6).toDouble()), word});
    }
  }
  return text;
}

// Page `page` of `pdf` in grey at 96 dots per inch: one pixel per page pixel.
struct GreyPage {
  int width = 0, height = 0;
  QByteArray pixels;
  int at(int x, int y) const { return static_cast<unsigned char>(pixels[y * width + x]); }
  // The rows where at least `length` pixels in a run are dark.
  std::vector<int> rowsWithDarkRun(int length) const {
    std::vector<int> rows;
    for (int y = 0; y < height; ++y) {
      int run = 0, best = 0;
      for (int x = 0; x < width; ++x) {
        run = at(x, y) < 128 ? run + 1 : 0;
        best = std::max(best, run);
      }
      if (best >= length) rows.push_back(y);
    }
    return rows;
  }
};

inline GreyPage rasterPage(const QString& pdf, int page) {
  GreyPage grey;
  QTemporaryDir dir;
  QString stem = dir.filePath("page");
  halvenor_test::runTool("pdftoppm", {"-r", "96", "-gray", "-singlefile", "-f", std::to_string(page),
                                      "-l", std::to_string(page), pdf.toStdString(), stem.toStdString()});
  QFile file(stem + ".pgm");
  if (!file.open(QIODevice::ReadOnly)) return grey;
  QByteArray data = file.readAll();
  // "P5\n<width> <height>\n255\n" then the pixels.
  QList<QByteArray> header;
  int at = 0;
  while (header.size() < 4 && at < data.size()) {
    while (at < data.size() && isspace(static_cast<unsigned char>(data[at]))) ++at;
    int start = at;
    while (at < data.size() && !isspace(static_cast<unsigned char>(data[at]))) ++at;
    header.append(data.mid(start, at - start));
  }
  ++at;
  grey.width = header.value(1).toInt();
  grey.height = header.value(2).toInt();
  grey.pixels = data.mid(at);
  return grey;
}

// The names of the fonts `pdf` uses, without their subset prefixes
// ("NotoSansCJKtc-Regular").
inline QStringList pdfFontNames(const QString& pdf) {
  QStringList names;
  halvenor_test::ToolResult listed = halvenor_test::runTool("pdffonts", {pdf.toStdString()});
  const QStringList lines = QString::fromStdString(listed.output).split('\n', Qt::SkipEmptyParts);
  // Two heading lines, then one font a line, its name first.
  for (qsizetype i = 2; i < lines.size(); ++i) {
    QString name = lines[i].section(' ', 0, 0, QString::SectionSkipEmpty);
    names.append(name.mid(name.indexOf('+') + 1));
  }
  return names;
}

}  // namespace printing_test
