/*
 * Hands out fixed French wording as ready QStrings for screens whose text does not follow the
 * interface language. Nothing here goes through AppStrings or its table, so these texts can be
 * shown before a language is known. The struct keeps no state and needs no instance: a method
 * returns a literal, or joins literals with the caller's values, which go in unchanged and
 * unchecked. The literals hold accented letters, so the file must be saved and compiled as UTF-8.
 */
#pragma once

#include <QString>
#include <cstdint>

namespace corvanta {

// Texts that read the same in every interface language: the start-up error screen, the
// change-server dialog, the pairing screen's network tools and some settings entries.
struct FixedTexts {
  // Start-up error screen (shown without the text table), and its log line.
  static QString startupFailed() { return QStringLiteral("La caisse n'a pas pu démarrer."); }
  // Kept apart from close(), which has the same word today, so either button can be reworded
  // alone.
  static QString startupClose() { return QStringLiteral("Fermer"); }
  // Where the technical detail went: the log file's real path, or the console without one.
  static QString startupLogHint(const QString& logPath) {
    // An empty path is how the caller says that there is no log file.
    if (logPath.isEmpty()) return QStringLiteral("Détail affiché dans la console.");
    // The full stop follows the path directly: "caisse.log" gives "Détail enregistré dans
    // caisse.log.", so the last dot is not part of the file's name.
    return QStringLiteral("Détail enregistré dans ") + logPath + QLatin1Char('.');
  }
  // What a salon can act on, one sentence per kind of failure; the technical text is logged.
  static QString startupDatabaseUnreadable() {
    // The order to delete nothing matters: removing the database would also remove whatever can
    // still be recovered from it.
    return QStringLiteral(
        "La base de données de la caisse est illisible. Ne supprimez rien et contactez le "
        "support.");
  }
  // Names both access rights and free space, so it fits a failed write of either cause.
  static QString startupFolderNotWritable() {
    return QStringLiteral(
        "Le dossier des données de la caisse n'est pas accessible en écriture. Vérifiez ses "
        "droits et l'espace libre du disque, puis relancez la caisse.");
  }
  // States the same rule as unusableServerAddress(): http or https, and a host name. If the
  // accepted addresses change, both texts must follow.
  static QString startupAddressUnusable() {
    return QStringLiteral(
        "L'adresse du serveur donnée à la caisse est inutilisable : elle doit commencer par "
        "http:// ou https:// et nommer un serveur.");
  }
  // Here the salon may delete the file, the opposite of the advice for the database. Showing one
  // text in place of the other could cost data.
  static QString startupTokenFileUnreadable() {
    return QStringLiteral(
        "Le fichier du jeton (token.txt) est illisible. Remplacez-le ou supprimez-le, puis "
        "relancez la caisse.");
  }
  static QString startupTooSlow() {
    return QStringLiteral(
        "La caisse a mis trop de temps à démarrer. Relancez-la ; si cela se répète, contactez "
        "le support.");
  }
  // The catch-all names no cause, so the failure's own text has to reach the log through
  // startupFailedLog().
  static QString startupUnexpected() {
    return QStringLiteral(
        "Une erreur inattendue a empêché le démarrage. Relancez la caisse ; si cela se répète, "
        "contactez le support.");
  }
  static QString startupFailedLog(const QString& failure) {
    return QStringLiteral("Démarrage impossible : ") + failure;
  }

  // Sign-in screen: footer line and change-server dialog.
  static QString loginFooter(const QString& version, const QString& shownServerUrl) {
    // The address appears exactly as given; anything that must not be seen on screen has to be
    // taken out before the call.
    return QStringLiteral("Version ") + version + QStringLiteral(" - Serveur : ") + shownServerUrl;
  }
  static QString changeServer() { return QStringLiteral("Changer le serveur connecte"); }
  static QString changeServerHint() {
    return QStringLiteral("Selectionnez la cible autorisee par la configuration actuelle.");
  }
  static QString cancel() { return QStringLiteral("Annuler"); }
  static QString test() { return QStringLiteral("Tester"); }
  static QString apply() { return QStringLiteral("Appliquer"); }
  static QString serverTestOk(const QString& shownUrl) {
    return QStringLiteral("Test OK : ") + shownUrl;
  }
  // Carries the address but no cause, so a caller that knows why the test failed has to show that
  // separately.
  static QString serverTestFailed(const QString& shownUrl) {
    return QStringLiteral("Test echoue : ") + shownUrl;
  }
  static QString unusableServerAddress(const QString& shownUrl) {
    return QStringLiteral("Adresse inutilisable (http ou https avec un nom de serveur) : ") +
           shownUrl;
  }

  // Pairing screen: server line, network diagnostics and proxy dialog.
  static QString serverLine(const QString& shownServerUrl) {
    return QStringLiteral("Serveur : ") + shownServerUrl;
  }
  static QString networkDiagnostics() { return QStringLiteral("Diagnostic réseau"); }
  static QString proxy() { return QStringLiteral("Proxy"); }
  static QString proxyTitle() { return QStringLiteral("Proxy réseau"); }
  // Spells out what the field's value means: empty leaves the choice to the Windows proxy
  // settings, host:port imposes an HTTP proxy. The example in proxyField() has the same form and
  // should keep to it.
  static QString proxyHint() {
    return QStringLiteral(
        "Laissez vide pour utiliser automatiquement le proxy Windows. Saisissez host:port pour "
        "imposer un proxy HTTP.");
  }
  static QString proxyField() { return QStringLiteral("Proxy (ex. 192.168.1.10:3128)"); }
  static QString save() { return QStringLiteral("Enregistrer"); }
  // Promises an effect only after a restart; the sentence must change if the proxy is ever applied
  // to the running program.
  static QString proxySaved() {
    return QStringLiteral("Proxy enregistré. Relancez la caisse, puis réessayez l’appairage.");
  }
  static QString close() { return QStringLiteral("Fermer"); }
  static QString diagnosticsRunning() { return QStringLiteral("Test en cours…"); }
  static QString diagnosticsImpossible() { return QStringLiteral("Test impossible."); }
  // An empty failure leaves "Erreur : " with nothing after it.
  static QString errorLine(const QString& failure) { return QStringLiteral("Erreur : ") + failure; }

  // Settings screen entries.
  static QString printingAllowed() { return QStringLiteral("Impression activée"); }
  // Not a plain "off": the wording says that printing is not permitted, where its counterpart says
  // that it is enabled.
  static QString printingNotAllowed() { return QStringLiteral("Impression non autorisée"); }
  static QString barcodeScanner() { return QStringLiteral("Scanner code barre"); }
  static QString catalogue() { return QStringLiteral("Catalogue"); }

  // Orders screen.
  static QString unpaidReminder(qint64 count) {
    // The "(s)" spares a singular form, so 1 and 3 read alike. Zero is not special either: it
    // gives "Rappel : 0 commande(s) à encaisser.", and the caller decides whether a reminder is
    // due.
    return QStringLiteral("Rappel : ") + QString::number(count) +
           QStringLiteral(" commande(s) à encaisser.");
  }
  static QString newOrderNeedsStaff() {
    return QStringLiteral("Connectez-vous avec un compte de caisse avant de creer une commande.");
  }
  static QString paymentUnavailable() {
    return QStringLiteral("L’encaissement n’est pas encore disponible sur cette caisse.");
  }
  static QString previewUnavailable() {
    return QStringLiteral("L’aperçu n’est pas encore disponible sur cette caisse.");
  }

  // Customer dialog, customer look-up and phone directory.
  static QString customer() { return QStringLiteral("Client"); }
  static QString customerName() { return QStringLiteral("Nom du client"); }
  static QString phone() { return QStringLiteral("Téléphone"); }
  // Shows the grouping in pairs of digits as a sample; nothing here enforces that form.
  static QString phoneHint() { return QStringLiteral("06 12 34 56 78"); }
  static QString address() { return QStringLiteral("Adresse"); }
  static QString recentNumbers() { return QStringLiteral("Numéros récents"); }
  static QString allNumbers() { return QStringLiteral("Tous les numéros"); }
  static QString searchCustomer() { return QStringLiteral("Rechercher le client"); }
  static QString removeCustomer() { return QStringLiteral("Retirer le client"); }
  static QString enterPhone() { return QStringLiteral("Saisissez un numéro de téléphone."); }
  static QString choose() { return QStringLiteral("Choisir"); }
  // This count and the two below use the "(s)" form as well, with ungrouped digits: 1200 gives
  // "1200 appel(s)".
  static QString calls(int64_t count) {
    return QString::number(count) + QStringLiteral(" appel(s)");
  }
  static QString addressCount(int64_t count) {
    return QString::number(count) + QStringLiteral(" adresse(s)");
  }
  static QString orderCount(int64_t count) {
    return QString::number(count) + QStringLiteral(" commande(s)");
  }
  static QString orders() { return QStringLiteral("Commandes"); }
  static QString totalSpent() { return QStringLiteral("Total dépensé"); }
  static QString lastVisit() { return QStringLiteral("Dernière visite"); }
  static QString favoriteItems() { return QStringLiteral("Produits préférés"); }
  static QString favoriteOptions() { return QStringLiteral("Options préférées"); }
  static QString builtInKeyboard() { return QStringLiteral("Clavier intégré"); }
  static QString systemKeyboard() { return QStringLiteral("Clavier système"); }
  static QString refresh() { return QStringLiteral("Actualiser"); }
  static QString retry() { return QStringLiteral("Réessayer"); }
  // Tells the reader that the newest entry comes first, so the list shown with it must be sorted
  // that way.
  static QString directoryHint() {
    return QStringLiteral("Du plus récent au plus ancien · clients, adresses et commandes");
  }
  // An empty directory and a failed load have separate texts; showing this one after a failure
  // would tell the salon that no numbers exist.
  static QString noNumbers() { return QStringLiteral("Aucun numéro enregistré pour le moment."); }
  static QString numbersFailed() { return QStringLiteral("Impossible de charger les numéros."); }
  // The time is already formatted, "14:05" giving "Aujourd'hui 14:05". Whether the moment really
  // falls today is for the caller to check.
  static QString today(const QString& time) { return QStringLiteral("Aujourd'hui ") + time; }
  // The journal menu's entries that reach the orders screen's closings, in every language.
  static QString closeMySession() { return QStringLiteral("Fermer ma session"); }
  static QString closeTheDay() { return QStringLiteral("Fermer la journée"); }
  // The catalogue display page.
  static QString catalogTitle() { return QStringLiteral("Catalogue"); }
  static QString productPhotos() { return QStringLiteral("Photos des produits"); }
  // The second sentence states a precedence, the customer space's setting serving as the default;
  // it must stay in step with how the value is resolved.
  static QString productPhotosHint() {
    return QStringLiteral(
        "Afficher les photos sur les cartes. Le réglage de l’espace client sert de valeur par "
        "défaut.");
  }
  static QString productsWithoutImage() { return QStringLiteral("Produits sans image"); }
  // The board's room filter.
  static QString roomsHint() { return QStringLiteral("Salles"); }
  // Feminine plural to agree with "Salles", so it does not suit a filter over a masculine noun.
  static QString allRooms() { return QStringLiteral("Toutes"); }
};

}  // namespace corvanta
