#include "common/services/qt_translations.h"

#include "common/services/catalog.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>

#include <memory>
#include <vector>

namespace qv {

namespace {

struct Installed {
  int16_t lang = kLangEnglish;
  std::vector<std::unique_ptr<QTranslator>> translators;
};

Installed& installed() {
  static Installed state;
  return state;
}

// Catalog files of Qt that the controls' dialogs use.
constexpr const char* kQtCatalogs[] = {"qtbase"};

}  // namespace

QString qtTranslationLocale(int16_t lang) {
  switch (lang) {
    case kLangEnglish: return QStringLiteral("en");
    case kLangChinese: return QStringLiteral("zh_CN");
    default: return QStringLiteral("ja");
  }
}

bool useQtTranslations(int16_t lang) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return false;
  if (lang != kLangEnglish && lang != kLangChinese) lang = kLangJapanese;
  Installed& state = installed();
  if (state.lang == lang && (lang == kLangEnglish || !state.translators.empty())) return true;

  for (auto& t : state.translators) QCoreApplication::removeTranslator(t.get());
  state.translators.clear();
  state.lang = lang;
  if (lang == kLangEnglish) return true;

  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  const QLocale locale(qtTranslationLocale(lang));
  for (const char* catalog : kQtCatalogs) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QString::fromLatin1(catalog), QStringLiteral("_"), folder)) continue;
    QCoreApplication::installTranslator(translator.get());
    state.translators.push_back(std::move(translator));
  }
  return !state.translators.empty();
}

}  // namespace qv
