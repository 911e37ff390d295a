// The text layer mending on files built here object by object: radicals in
// every form of map entry become ideographs, offsets stay right, and a
// file that is not as expected is refused whole rather than changed.
#include "client/printing/pdf_text_layer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QRegularExpression>
#include <functional>
#include <map>
#include <vector>

namespace {

const QByteArray kMapHead =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
const QByteArray kMapTail = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// A map whose entries name radicals in each form: an array range as Qt's
// writer makes them (心 U+2F3C, 口 U+2F1D among ideographs), a single
// character (人 U+2F08), a range from one destination (文 U+2F42 and the
// two radicals after it), and a supplement radical (U+2E9F, 母).
const QByteArray kRadicalEntries =
    "2 beginbfrange\n"
    "<0000> <0000> <0000>\n"
    "<0001> <0004> [<5EB7> <2F3C> <0041> <2F1D>]\n"
    "endbfrange\n"
    "1 beginbfchar\n<0005> <2F08>\nendbfchar\n"
    "2 beginbfrange\n<0010> <0012> <2F42>\n<0013> <0013> <2E9F>\nendbfrange\n";
const QByteArray kIdeographEntries =
    "2 beginbfrange\n"
    "<0000> <0000> <0000>\n"
    "<0001> <0004> [<5EB7> <5FC3> <0041> <53E3>]\n"
    "endbfrange\n"
    "1 beginbfchar\n<0005> <4EBA>\nendbfchar\n"
    "2 beginbfrange\n<0010> <0012> [<6587> <6597> <65A4>]\n<0013> <0013> <6BCD>\nendbfrange\n";

QByteArray deflate(const QByteArray& data) {
  uLongf size = compressBound(uLong(data.size()));
  QByteArray out(qsizetype(size), '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
            uLong(data.size()), 9);
  out.resize(qsizetype(size));
  return out;
}

QByteArray inflate(const QByteArray& data) {
  QByteArray out(1 << 20, '\0');
  uLongf size = uLongf(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                 uLong(data.size())) != Z_OK)
    return {};
  out.resize(qsizetype(size));
  return out;
}

// A PDF as Qt's writer lays one out: objects 1..n in order, one classic
// cross-reference table, the trailer.
QByteArray pdfOf(const std::vector<QByteArray>& bodies, const QByteArray& trailerExtra = {}) {
  QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\n";
  std::vector<qsizetype> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  qsizetype xref = pdf.size();
  pdf += "xref\n0 " + QByteArray::number(qsizetype(bodies.size() + 1)) + "\n0000000000 65535 f \n";
  for (qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  pdf += "trailer\n<<\n/Size " + QByteArray::number(qsizetype(bodies.size() + 1)) + "\n/Root 1 0 R\n" +
         trailerExtra + ">>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

QByteArray streamOf(const QByteArray& dictionary, const QByteArray& data) {
  return "<< " + dictionary + " >>\nstream\n" + data + "\nendstream";
}

// Catalog, a font naming the map (object 3), the map, and a content
// stream after it whose offset must move.
std::vector<QByteArray> fileWithMap(const QByteArray& mapObject) {
  return {"<<\n/Type /Catalog\n>>",
          "<< /Type /Font\n/Subtype /Type0\n/Encoding /Identity-H\n/ToUnicode 3 0 R>>",
          mapObject,
          streamOf("/Length 12", "BT (x) Tj ET")};
}

// Object `number`'s bytes, found through the file's own table.
QByteArray objectAt(const QByteArray& pdf, int number) {
  qsizetype xref = pdf.mid(pdf.lastIndexOf("startxref") + 10).trimmed().split('\n')[0].toLongLong();
  qsizetype entry = pdf.indexOf('\n', pdf.indexOf('\n', xref) + 1) + 1 + 20 * number;
  qsizetype offset = pdf.mid(entry, 10).toLongLong();
  return pdf.mid(offset, pdf.indexOf("endobj", offset) + 6 - offset);
}

// The map of object 3, inflated when it is compressed.
QByteArray mapOf(const QByteArray& pdf) {
  QByteArray object = objectAt(pdf, 3);
  qsizetype data = object.indexOf("stream\n") + 7;
  QByteArray bytes = object.mid(data, object.lastIndexOf("\nendstream") - data);
  return object.contains("/FlateDecode") ? inflate(bytes) : bytes;
}

}  // namespace

TEST(PdfTextLayerTest, RadicalsStandForTheirIdeographs) {
  struct Case {
    char32_t radical, ideograph;
  } cases[] = {{0x2F3C, 0x5FC3},  // 心
               {0x2F08, 0x4EBA},  // 人
               {0x2F42, 0x6587},  // 文
               {0x2FC8, 0x9EC3},  // 黃
               {0x2F00, 0x4E00},  // 一
               {0x2F17, 0x5341},  // 十
               {0x2F24, 0x5927},  // 大
               {0x2F1D, 0x53E3},  // 口
               {0x2FD5, 0x9FA0},  // the last Kangxi radical, 龠
               {0x2E9F, 0x6BCD},  // a supplement radical with a decomposition
               {0x2E80, 0x2E80},  // one without: kept
               {0x5FC3, 0x5FC3},  // ideographs and other text: kept
               {'A', 'A'}};
  for (const Case& c : cases) EXPECT_EQ(uint32_t(ideographOfRadical(c.radical)), uint32_t(c.ideograph)) << std::hex << uint32_t(c.radical);
  int kangxi = 0;
  for (char32_t c = 0x2F00; c <= 0x2FD5; ++c) kangxi += ideographOfRadical(c) != c;
  EXPECT_EQ(kangxi, 214);
}

TEST(PdfTextLayerTest, EveryFormOfEntryIsMendedAndOffsetsFollow) {
  const QByteArray map = kMapHead + kRadicalEntries + kMapTail;
  struct Case {
    const char* what;
    std::vector<QByteArray> objects;
  } cases[] = {
      {"plain, direct length (as Qt writes it)",
       fileWithMap(streamOf("/Length " + QByteArray::number(map.size()), map))},
      {"compressed, length in object 5",
       [&] {
         QByteArray packed = deflate(map);
         auto objects = fileWithMap(streamOf("/Length 5 0 R\n/Filter /FlateDecode", packed));
         objects.push_back(QByteArray::number(packed.size()));
         return objects;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QByteArray pdf = pdfOf(c.objects);
    PdfTextLayerResult result = withIdeographTextLayer(pdf);
    ASSERT_TRUE(result.pdf.has_value()) << result.problem.toStdString();
    EXPECT_EQ(result.mapsRewritten, 1);
    EXPECT_EQ(mapOf(*result.pdf), kMapHead + kIdeographEntries + kMapTail);
    // The objects before and after the map are where the table says, as
    // they were.
    for (int number : {1, 2, 4}) EXPECT_EQ(objectAt(*result.pdf, number), objectAt(pdf, number)) << number;
    // The mended file reads again and has nothing left to mend.
    PdfTextLayerResult again = withIdeographTextLayer(*result.pdf);
    ASSERT_TRUE(again.pdf.has_value()) << again.problem.toStdString();
    EXPECT_EQ(again.mapsRewritten, 0);
    EXPECT_EQ(*again.pdf, *result.pdf);
  }
}

TEST(PdfTextLayerTest, AFileWithoutRadicalsStaysByteForByte) {
  // A range past its last byte far from the radicals is no trouble.
  const QByteArray map =
      kMapHead + kIdeographEntries + "1 beginbfrange\n<0020> <0022> <00FE>\nendbfrange\n" + kMapTail;
  const QByteArray pdf = pdfOf(fileWithMap(streamOf("/Length " + QByteArray::number(map.size()), map)));
  PdfTextLayerResult result = withIdeographTextLayer(pdf);
  ASSERT_TRUE(result.pdf.has_value()) << result.problem.toStdString();
  EXPECT_EQ(result.mapsRewritten, 0);
  EXPECT_EQ(*result.pdf, pdf);
}

TEST(PdfTextLayerTest, WhatCannotBeReadIsRefusedWhole) {
  const QByteArray map = kMapHead + kRadicalEntries + kMapTail;
  const QByteArray length = "/Length " + QByteArray::number(map.size());
  const QByteArray good = pdfOf(fileWithMap(streamOf(length, map)));
  auto withMap = [](const QByteArray& object) { return pdfOf(fileWithMap(object)); };
  auto withEntries = [](const QByteArray& entries) {
    const QByteArray map = kMapHead + entries + kMapTail;
    return pdfOf(fileWithMap(streamOf("/Length " + QByteArray::number(map.size()), map)));
  };
  auto edited = [&good](const std::function<void(QByteArray&)>& edit) {
    QByteArray pdf = good;
    edit(pdf);
    return pdf;
  };
  struct Case {
    const char* what;
    QByteArray pdf;
  } cases[] = {
      {"not a PDF", "hello"},
      {"cut in half", good.left(good.size() / 2)},
      {"no end", good.left(good.lastIndexOf("startxref"))},
      {"startxref off by one", edited([](QByteArray& pdf) {
         qsizetype at = pdf.lastIndexOf("startxref") + 10;
         qsizetype end = pdf.indexOf('\n', at);
         pdf.replace(at, end - at, QByteArray::number(pdf.mid(at, end - at).toLongLong() + 1));
       })},
      {"an entry pointing beside its object", edited([](QByteArray& pdf) {
         qsizetype entry = pdf.indexOf("\n", pdf.indexOf("0 5\n", pdf.lastIndexOf("xref")) + 4) + 1 + 20 * 2;
         pdf.replace(entry, 10, QByteArray::number(pdf.mid(entry, 10).toLongLong() + 1).rightJustified(10, '0'));
       })},
      {"an update section (/Prev)", pdfOf(fileWithMap(streamOf(length, map)), "/Prev 9\n")},
      {"encrypted", pdfOf(fileWithMap(streamOf(length, map)), "/Encrypt 9 0 R\n")},
      {"another filter", withMap(streamOf(length + " /Filter /ASCIIHexDecode", map))},
      {"more in the dictionary", withMap(streamOf(length + " /DecodeParms << /K 1 >>", map))},
      {"length past the object", withMap(streamOf("/Length 99999", map))},
      {"length short of endstream", withMap(streamOf("/Length 40", map))},
      {"indirect length missing", withMap(streamOf("/Length 9 0 R", map))},
      {"damaged compressed data",
       withMap(streamOf("/Length 20 /Filter /FlateDecode", QByteArray("x\x9c garbage garbage!", 20)))},
      {"a section of another kind", withEntries("1 begincidrange\n<00> <ff> 1\nendcidrange\n")},
      {"an array that does not close", withEntries("1 beginbfrange\n<01> <02> [<2F3C> <2F3D>\nendbfrange\n")},
      {"a section without its end", withEntries("1 beginbfchar\n<01> <2F3C>\n")},
      {"a literal string", withEntries("1 beginbfchar\n<01> (x)\nendbfchar\n")},
      {"a range past its last byte into the radicals",
       withEntries("1 beginbfrange\n<0001> <0003> <2EFE>\nendbfrange\n")},
  };
  for (const Case& c : cases) {
    PdfTextLayerResult result = withIdeographTextLayer(c.pdf);
    EXPECT_FALSE(result.pdf.has_value()) << c.what;
    EXPECT_FALSE(result.problem.isEmpty()) << c.what;
  }
  // The file as built reads.
  EXPECT_TRUE(withIdeographTextLayer(good).pdf.has_value());
}

// A face whose drawing is known: glyphs the writer named by nothing (the
// Hong Kong forms shaping picks) or by a look-alike (青 drawn with the
// glyph of ⻘ U+2ED8, a blank named as a tab) are named by the text drawn;
// a map out of step with the drawing gets the radical mending alone.
TEST(PdfTextLayerTest, DrawnGlyphsCompleteTheirFacesMap) {
  // Codes 1..5 are the glyphs 40, 41, 3, 42, 43 in the order drawn: 黃 in
  // its Hong Kong form (no entry), a blank (named U+0009), 青 (named
  // U+2ED8), an apostrophe in its Hong Kong form (no entry), 心 (named
  // U+2F3C).
  const QByteArray entries =
      "2 beginbfrange\n<0000> <0000> <0000>\n<0002> <0003> [<0009> <2ED8>]\nendbfrange\n"
      "1 beginbfchar\n<0005> <2F3C>\nendbfchar\n";
  const QByteArray map = kMapHead + entries + kMapTail;
  const QByteArray pdf = pdfOf({"<<\n/Type /Catalog\n>>",
                                "<< /Type /Font\n/Subtype /Type0\n/BaseFont /NotoSerifCJKtc-Regular\n"
                                "/Encoding /Identity-H\n/ToUnicode 3 0 R>>",
                                streamOf("/Length " + QByteArray::number(map.size()), map)});
  const std::map<char32_t, quint32> characterMap = {{0x09, 3}, {0x20, 3}, {0x2ED8, 41}, {0x9752, 44},
                                                    {0x2F3C, 43}, {0x5FC3, 43}, {0x9EC3, 45}, {'\'', 46}};
  DrawnFace face{"NotoSerifCJKtc-Regular",
                 {{40, QStringLiteral("黃")}, {41, QStringLiteral("青")}, {3, QStringLiteral(" ")},
                  {42, QStringLiteral("'")}, {43, QStringLiteral("心")}},
                 [&](char32_t c) { return characterMap.count(c) ? characterMap.at(c) : 0u; }};
  // The drawing order above has 青 second and the blank third: as the
  // writer's codes go, the blank is code 2 and 青 code 3.
  std::swap(face.glyphs[1], face.glyphs[2]);
  PdfTextLayerResult result = withTextLayer(pdf, {face});
  ASSERT_TRUE(result.pdf.has_value()) << result.problem.toStdString();
  EXPECT_EQ(result.mapsCompleted, 1);
  EXPECT_TRUE(result.notCompleted.isEmpty());
  EXPECT_EQ(mapOf(*result.pdf).toStdString(),
            (kMapHead + "6 beginbfchar\n<0000> <0000>\n<0001> <9EC3>\n<0002> <0020>\n<0003> <9752>\n"
                        "<0004> <0027>\n<0005> <5FC3>\nendbfchar\n" + kMapTail).toStdString());

  // Out of step: the writer's code 3 is no glyph the drawing has there.
  DrawnFace other = face;
  std::swap(other.glyphs[2], other.glyphs[3]);
  result = withTextLayer(pdf, {other});
  ASSERT_TRUE(result.pdf.has_value()) << result.problem.toStdString();
  EXPECT_EQ(result.mapsCompleted, 0);
  EXPECT_EQ(result.notCompleted, QStringList{QStringLiteral("NotoSerifCJKtc-Regular")});
  EXPECT_TRUE(mapOf(*result.pdf).contains("<5FC3>"));  // the radical mended
  EXPECT_FALSE(mapOf(*result.pdf).contains("<0001>"));  // nothing made up
}
