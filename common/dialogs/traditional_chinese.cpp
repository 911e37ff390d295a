// Qt's zh_TW translations and the Traditional Chinese font faces.
#include "common/dialogs/traditional_chinese.h"

#include <stdio.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTranslator>

namespace {

// Qt's translations of its own widgets and dialogs.
const char* const qtTranslations = "qtbase_zh_TW";

// Where Qt's translations may lie: Qt's own folder (Debian's
// qt6-translations-l10n), else a translations folder beside the program.
QStringList translationFolders() {
  return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
          QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
}

// Qt's translations, less the style names of its font database ("Bold",
// "Italic" ...): Qt finds a font by its style name, and a translated name
// finds none, so the font dialog would hand back a bold face as a regular
// one.
class QtTranslations : public QTranslator {
 public:
  using QTranslator::QTranslator;

  bool load(const QString& folder) { return translations.load(QString::fromLatin1(qtTranslations), folder); }

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    if (qstrcmp(context, "QFontDatabase") == 0) return QString();
    return translations.translate(context, sourceText, disambiguation, n);
  }
  bool isEmpty() const override { return translations.isEmpty(); }

 private:
  QTranslator translations;
};

bool installQtTranslations() {
  static bool installed = false;
  if (installed) return true;
  const QStringList folders = translationFolders();
  auto* translator = new QtTranslations(QCoreApplication::instance());
  for (const QString& folder : folders) {
    if (translator->load(folder)) {
      installed = QCoreApplication::installTranslator(translator);
      if (installed) return true;
    }
  }
  delete translator;
  fprintf(stderr,
          "%s: Qt's Traditional Chinese translations (%s.qm) were not found in %s; standard dialogs stay in "
          "English\n",
          qPrintable(QCoreApplication::applicationName()), qtTranslations, qPrintable(folders.join(" or ")));
  return false;
}

// The Noto CJK faces of the other regions (Japanese, Simplified Chinese,
// Korean, Hong Kong), and their Traditional Chinese counterparts.
const QRegularExpression& otherRegionNotoFace() {
  static const QRegularExpression face(QStringLiteral("^(Noto (Sans|Serif)( Mono)? CJK) (JP|SC|KR|HK)$"));
  return face;
}

// True for a face whose name says it is a Chinese, Japanese or Korean
// face (新細明體, PMingLiU, 標楷體, ...): such a face draws Latin text too,
// so no Latin face is put in when it is missing.
bool namesCjkFace(const QString& family) {
  for (QChar c : family) {
    if (c.unicode() >= 0x2E80) return true;
  }
  static const QRegularExpression known(
      QStringLiteral("MingLiU|SimSun|SimHei|DFKai|KaiTi|JhengHei|YaHei|Mincho|MS P?Gothic|Gulim|Batang|CJK"),
      QRegularExpression::CaseInsensitiveOption);
  return known.match(family).hasMatch();
}

// True when the font's face is of the serif kind: a Ming (明), Song (宋)
// or Kai (楷) face, or a serif Latin face.
bool wantsSerif(const QString& family, QFont::StyleHint hint) {
  static const QRegularExpression sans(QStringLiteral("Sans|Gothic|Hei|黑|圓"),
                                       QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression serif(
      QStringLiteral("Serif|Roman|Times|Georgia|Garamond|Mincho|Ming|Song|SimSun|Kai|明|宋|楷"),
      QRegularExpression::CaseInsensitiveOption);
  if (sans.match(family).hasMatch()) return false;
  return serif.match(family).hasMatch() || hint == QFont::Serif;
}

}  // namespace

bool isTraditionalChineseFace(const QString& family) {
  return family == QLatin1String(chineseSansFace) || family == QLatin1String(chineseSerifFace);
}

QFont withChineseFaces(const QFont& font) {
  QStringList families = font.families();
  if (families.isEmpty()) families.append(font.family());
  for (QString& family : families) {
    QRegularExpressionMatch match = otherRegionNotoFace().match(family);
    if (match.hasMatch()) family = match.captured(1) + QStringLiteral(" TC");
  }
  bool hasChineseFace = false;
  bool hasInstalledFace = false;
  for (const QString& family : families) {
    hasChineseFace = hasChineseFace || isTraditionalChineseFace(family);
    hasInstalledFace = hasInstalledFace || QFontDatabase::hasFamily(family);
  }
  QFont result(font);
  if (hasChineseFace) {
    result.setFamilies(families);
    return result;
  }
  const QString asked = families.first();
  QString latinFace;
  if (!hasInstalledFace && !namesCjkFace(asked)) {
    // A missing Latin face ("Times New Roman", or the alias "Sans Serif"):
    // Qt would skip it and set everything in the next family, the Chinese
    // one. The face fontconfig puts in its place draws the Latin text.
    latinFace = QFontInfo(font).family();
    // "Nimbus Roman [urw]": Qt names the foundry where faces share a name,
    // and finds a family in a list by its bare name only.
    static const QRegularExpression foundry(QStringLiteral(" \\[[^]]*\\]$"));
    latinFace.remove(foundry);
    if (namesCjkFace(latinFace) || !QFontDatabase::hasFamily(latinFace)) latinFace.clear();
  }
  if (!latinFace.isEmpty() && !families.contains(latinFace)) families.append(latinFace);
  bool serif = wantsSerif(asked, font.styleHint()) || (!latinFace.isEmpty() && wantsSerif(latinFace, QFont::AnyStyle));
  families.append(QString::fromLatin1(serif ? chineseSerifFace : chineseSansFace));
  result.setFamilies(families);
  return result;
}

bool useTraditionalChinese() {
  bool translated = installQtTranslations();
  QApplication::setFont(withChineseFaces(QApplication::font()));
  return translated;
}
