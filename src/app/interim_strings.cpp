/*
 * Looks up interface texts by key in a fixed table of French, English and Arabic. `of` settles the
 * language once, and `text` finds the row through a hash built on first use and picks the column
 * of that language.
 */
#include "app/interim_strings.h"

#include <QHash>
#include <array>

namespace corvanta {

namespace {

// The pointers refer to string literals, which last for the whole run, so nothing here is owned or
// freed. The texts are UTF-8, as `text` reads them.
struct Row {
  const char* key;
  const char* fr;
  const char* en;
  const char* ar;
};

// The columns are given by position: key, French, English, Arabic. Two swapped texts would still
// compile and show in the wrong language. Keys have to be unique, since with a repeated key the
// later row replaces the earlier one in the index. The array takes its size from the list, so a
// new row needs no count.
const std::array kRows{
    Row{"appTitle", "Lumivo", "Lumivo", "Lumivo"},
    Row{"save", "Enregistrer", "Save", "حفظ"},
    Row{"cancel", "Annuler", "Cancel", "إلغاء"},
    Row{"language", "Langue", "Language", "اللغة"},
    Row{"confirm", "Valider", "Confirm", "تأكيد"},
    Row{"close", "Fermer", "Close", "إغلاق"},
    Row{"sessionRevokedTitle", "Session reprise", "Session taken over", "تم استئناف الجلسة"},
    Row{"sessionRevoked",
        "Ce compte a été connecté sur un autre appareil. Cette caisse a été déconnectée et vos "
        "ventes locales seront synchronisées.",
        "This account was signed in on another device. This register was signed out and your "
        "local sales will be synchronised.",
        "تم تسجيل هذا الحساب على جهاز آخر. تم فصل هذا الصندوق وستتم مزامنة مبيعاتك المحلية."},
    Row{"offlineMode", "Passer hors ligne", "Go offline", "العمل دون اتصال"},
    Row{"confirmOfflineMode",
        "Passer la caisse hors ligne ? Les ventes restent sur la tablette et seront "
        "synchronisées au retour en ligne.",
        "Switch the register offline? Sales stay on the tablet and sync when the connection "
        "returns.",
        "تحويل الصندوق إلى وضع عدم الاتصال؟ تبقى المبيعات على الجهاز وتُزامن عند عودة الاتصال."},
    Row{"loginTitle", "Connexion caisse", "Register sign-in", "دخول الصندوق"},
    Row{"signIn", "Se connecter", "Sign in", "تسجيل الدخول"},
    Row{"pinCode", "Code PIN", "PIN code", "رمز PIN"},
    Row{"loginFailed", "Identifiants incorrects.", "Incorrect credentials.", "بيانات غير صحيحة."},
    Row{"connectionProblem", "Connexion au serveur impossible. Vérifiez le réseau puis réessayez.",
        "Cannot reach the server. Check the network and try again.",
        "تعذر الاتصال بالخادم. تحقق من الشبكة ثم أعد المحاولة."},
    Row{"logout", "Déconnexion", "Sign out", "تسجيل الخروج"},
    Row{"pairingTitle", "Connexion de la caisse", "Register pairing", "ربط الصندوق"},
    Row{"pairingInstruction",
        "Saisissez ce code dans l’espace client (Caisse → Terminaux) pour connecter cette caisse.",
        "Enter this code in the client space (Register → Terminals) to connect this register.",
        "أدخل هذا الرمز في فضاء العميل (الصندوق ← الأجهزة) لربط هذا الصندوق."},
    Row{"pairingWaiting", "En attente de connexion…", "Waiting for connection…",
        "في انتظار الاتصال…"},
    Row{"settings", "Paramètres", "Settings", "الإعدادات"},
    Row{"orders", "Ventes", "Sales", "المبيعات"},
    Row{"tablesLabel", "Cabines", "Cabins", "الكبائن"},
    Row{"sessionJournal", "Journal des sessions", "Session journal", "سجل الجلسات"},
    Row{"checkout", "Encaisser", "Checkout", "الدفع"},
    Row{"updateCurrentVersion", "Mises à jour", "Updates", "التحديثات"},
};

// Built at the first lookup and shared by all languages. It holds pointers into kRows, which
// outlives it in use because both are static.
const QHash<QByteArray, const Row*>& _index() {
  static const QHash<QByteArray, const Row*> index = [] {
    QHash<QByteArray, const Row*> map;
    for (const Row& row : kRows) map.insert(QByteArray(row.key), &row);
    return map;
  }();
  return index;
}

}  // namespace

std::shared_ptr<const InterimStrings> InterimStrings::of(const QString& languageCode) {
  // The match is exact, so "AR" or "en-US" gives French too, and languageCode() then returns "fr"
  // rather than the code passed in.
  const bool known = languageCode == QLatin1String("ar") || languageCode == QLatin1String("en");
  // The constructor is private, which make_shared could not call; hence the plain new.
  return std::shared_ptr<const InterimStrings>(
      new InterimStrings(known ? languageCode : QStringLiteral("fr")));
}

QString InterimStrings::text(const char* key) const {
  // An absent key gives a null pointer, the default value of the pointer type.
  const Row* row = _index().value(QByteArray(key));
  if (!row) return QString::fromLatin1(key);
  // With "en", the key "save" gives "Save". French needs no test, since `of` lets through just the
  // three codes.
  const char* text = _languageCode == QLatin1String("ar")   ? row->ar
                     : _languageCode == QLatin1String("en") ? row->en
                                                            : row->fr;
  return QString::fromUtf8(text);
}

}  // namespace corvanta
