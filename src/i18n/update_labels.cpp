/*
 * Builds three fixed sets of texts from one table and picks between them by language code. Each
 * table row ties a member of UpdateLabels to its three translations; make() walks the rows for one
 * language column, and french(), english() and arabic() each keep their result in a function-local
 * static. forLanguage() hands out references to those same sets. The table also fills
 * languageCode, and the other methods branch on it, so each set knows its own language. The urgent
 * texts are written in their methods instead of the table.
 */
#include "i18n/update_labels.h"

#include "i18n/bidi.h"

namespace corvanta {

namespace {

// A new text needs both a member in UpdateLabels and a row in kRows. A member without a row still
// compiles but stays an empty QString in all three languages.
struct Row {
  // A pointer to member, not to a string: it names which field to fill and is applied to a
  // concrete object in make().
  QString UpdateLabels::*field;
  // make() decodes the three texts as UTF-8, so this source must be saved and compiled with UTF-8
  // literals, or accents and Arabic letters come out garbled.
  const char* french;
  const char* english;
  const char* arabic;
};

// clang-format off
const Row kRows[] = {
    {&UpdateLabels::languageCode, "fr", "en", "ar"},
    {&UpdateLabels::title, "Mises à jour", "Updates", "التحديثات"},
    {&UpdateLabels::installedVersion, "Version installée", "Installed version", "الإصدار المثبت"},
    {&UpdateLabels::latestVersion, "Dernière version disponible", "Latest available version", "أحدث إصدار متاح"},
    {&UpdateLabels::installed, "Installée", "Installed", "مثبت"},
    {&UpdateLabels::upToDate, "Votre application est à jour.", "Your application is up to date.", "تطبيقك محدث."},
    {&UpdateLabels::checkForUpdates, "Vérifier les mises à jour", "Check for updates", "التحقق من التحديثات"},
    {&UpdateLabels::checking, "Vérification des mises à jour…", "Checking for updates…", "جارٍ التحقق من التحديثات…"},
    {&UpdateLabels::updateAvailable, "Mise à jour disponible", "Update available", "يتوفر تحديث"},
    {&UpdateLabels::downloadAndInstall, "Télécharger et installer", "Download and install", "تنزيل وتثبيت"},
    {&UpdateLabels::downloading, "Téléchargement de la mise à jour…", "Downloading update…", "جارٍ تنزيل التحديث…"},
    {&UpdateLabels::openingInstaller, "Ouverture de l’installateur…", "Opening the installer…", "جارٍ فتح المثبّت…"},
    {&UpdateLabels::install, "Installer", "Install", "تثبيت"},
    {&UpdateLabels::installNow, "Installer maintenant", "Install now", "تثبيت الآن"},
    {&UpdateLabels::retry, "Réessayer", "Retry", "إعادة المحاولة"},
    {&UpdateLabels::checkFailed, "Impossible de vérifier les mises à jour.", "Unable to check for updates.", "تعذر التحقق من التحديثات."},
    {&UpdateLabels::allowInstallsHint, "Autorisez l’installation depuis cette application, puis réessayez.", "Allow installs from this application, then try again.", "اسمح بالتثبيت من هذا التطبيق ثم أعد المحاولة."},
    {&UpdateLabels::downloadedOpenFile, "Mise à jour téléchargée. Ouvrez le fichier pour terminer l’installation.", "Update downloaded. Open the file to finish the installation.", "تم تنزيل التحديث. افتح الملف لإتمام التثبيت."},
    {&UpdateLabels::autoInstallUnavailable, "Installation automatique non disponible sur cet appareil.", "Automatic installation is not available on this device.", "التثبيت التلقائي غير متاح على هذا الجهاز."},
    {&UpdateLabels::downloadedFiles, "APK téléchargés", "Downloaded APKs", "ملفات APK التي تم تنزيلها"},
    {&UpdateLabels::noDownloadedFile, "Aucun APK téléchargé pour le moment.", "No APK downloaded yet.", "لا يوجد ملف APK تم تنزيله حتى الآن."},
    {&UpdateLabels::delete_, "Supprimer", "Delete", "حذف"},
    {&UpdateLabels::deleteDownloadTitle, "Supprimer ce téléchargement ?", "Delete this download?", "حذف هذا التنزيل؟"},
    {&UpdateLabels::deleteDownloadBody, "Le fichier sera supprimé de l’appareil. Vous pourrez le télécharger à nouveau.", "The file will be removed from the device. You can download it again.", "سيُحذف الملف من الجهاز. يمكنك تنزيله مرة أخرى."},
    {&UpdateLabels::versionHistory, "Historique des versions", "Version history", "سجل الإصدارات"},
    {&UpdateLabels::noPublishedVersion, "Aucune version publiée.", "No published version.", "لا يوجد إصدار منشور."},
    {&UpdateLabels::close, "Fermer", "Close", "إغلاق"},
    {&UpdateLabels::cancel, "Annuler", "Cancel", "إلغاء"},
    {&UpdateLabels::allowInstalls, "Autoriser l’installation d’applications", "Allow application installs", "السماح بتثبيت التطبيقات"},
    {&UpdateLabels::downloadedFile, "APK téléchargé", "Downloaded APK", "ملف APK تم تنزيله"},
    {&UpdateLabels::published, "Publiée le", "Published", "نُشر في"},
    {&UpdateLabels::version, "Version", "Version", "الإصدار"},
    {&UpdateLabels::whatsNew, "Nouveautés", "What’s new", "ما الجديد"},
    {&UpdateLabels::refresh, "Actualiser", "Refresh", "تحديث"},
    {&UpdateLabels::remove, "Supprimer", "Remove", "حذف"},
    {&UpdateLabels::corruptDownload, "Le fichier téléchargé est incomplet ou corrompu. Téléchargez-le à nouveau.", "The downloaded file is incomplete or corrupted. Download it again.", "ملف التنزيل غير مكتمل أو تالف. يرجى تنزيله مرة أخرى."},
    {&UpdateLabels::updateWindow, "Fenêtre de mise à jour", "Update window", "نافذة التحديث"},
};
// clang-format on

UpdateLabels make(const char* Row::*language) {
  // `language` selects the column and `row.field` the target, so one loop serves every language.
  // With &Row::english, the title row does labels.title = "Updates". If a field had two rows, the
  // later one would win.
  UpdateLabels labels;
  for (const Row& row : kRows) labels.*row.field = QString::fromUtf8(row.*language);
  return labels;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. C++
// guarantees that the static is initialised once even when threads make the first call together.
const UpdateLabels& UpdateLabels::french() {
  static const UpdateLabels labels = make(&Row::french);
  return labels;
}

const UpdateLabels& UpdateLabels::english() {
  static const UpdateLabels labels = make(&Row::english);
  return labels;
}

const UpdateLabels& UpdateLabels::arabic() {
  static const UpdateLabels labels = make(&Row::arabic);
  return labels;
}

// Only the exact code "ar" gets the isolation. A French or English set, or an UpdateLabels whose
// code was left empty, returns the text unchanged.
QString UpdateLabels::embedded(const QString& text) const {
  if (languageCode != QLatin1String("ar")) return text;
  return leftToRightIsolated(text);
}

// French is the last return, without a test, so an unknown or empty code gives French here just as
// it does in forLanguage().
QString UpdateLabels::urgentTitle() const {
  if (languageCode == QLatin1String("ar")) return QStringLiteral("تحديث عاجل");
  if (languageCode == QLatin1String("en")) return QStringLiteral("Urgent update");
  return QStringLiteral("Mise à jour urgente");
}

// The number goes in as plain digits, without grouping or conversion to minutes: 90 in English
// gives "Urgent update in 90 s. You can finish the current operation." A negative value would be
// shown with its sign.
QString UpdateLabels::urgentBody(int64_t seconds) const {
  const QString n = QString::number(seconds);
  if (languageCode == QLatin1String("ar")) {
    return QStringLiteral("تحديث عاجل خلال ") + n +
           QStringLiteral(" ث. يمكنك إكمال العملية الجارية.");
  }
  if (languageCode == QLatin1String("en")) {
    return QStringLiteral("Urgent update in ") + n +
           QStringLiteral(" s. You can finish the current operation.");
  }
  return QStringLiteral("Mise à jour urgente dans ") + n +
         QStringLiteral(" s. Vous pouvez terminer l’opération en cours.");
}

// The comparison is exact and case-sensitive, so a caller must pass the bare code: "en" gives
// English, while "EN", "en_US" and an empty string all give French.
const UpdateLabels& UpdateLabels::forLanguage(const QString& code) {
  if (code == QLatin1String("ar")) return arabic();
  if (code == QLatin1String("en")) return english();
  return french();
}

}  // namespace corvanta
