#pragma once

#include <QString>
#include <cstdint>

namespace corvanta {

// The texts of the update banner and the updates screen in one language. The self-update
// screens show them; the application hands them the set of its interface language.
struct UpdateLabels {
  QString languageCode;
  QString title;
  QString installedVersion;
  QString latestVersion;
  QString installed;
  QString upToDate;
  QString checkForUpdates;
  QString checking;
  QString updateAvailable;
  QString downloadAndInstall;
  QString downloading;
  QString openingInstaller;
  QString install;
  QString installNow;
  QString retry;
  QString checkFailed;
  QString allowInstallsHint;
  QString downloadedOpenFile;
  QString autoInstallUnavailable;
  QString downloadedFiles;
  QString noDownloadedFile;
  QString delete_;  // "delete" is a keyword
  QString deleteDownloadTitle;
  QString deleteDownloadBody;
  QString versionHistory;
  QString noPublishedVersion;
  QString close;
  QString cancel;
  QString allowInstalls;
  QString downloadedFile;
  QString published;
  QString version;
  QString whatsNew;
  QString refresh;
  QString remove;
  QString corruptDownload;
  QString updateWindow;

  // A version or other left-to-right text set inside a sentence of this language: isolated in
  // Arabic, so "1.4.2+37" does not read as "37+1.4.2".
  QString embedded(const QString& text) const;
  // The urgent countdown's texts, in the language of `languageCode`.
  QString urgentTitle() const;
  QString urgentBody(int64_t seconds) const;

  static const UpdateLabels& french();
  static const UpdateLabels& english();
  static const UpdateLabels& arabic();
  // The set of an interface language code: "ar" Arabic, "en" English, anything else French.
  static const UpdateLabels& forLanguage(const QString& code);
};

}  // namespace corvanta
