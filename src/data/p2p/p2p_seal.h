#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>

namespace corvanta {

// The salon secret's side of the local network: the proof a hub gives of holding the secret,
// the short MAC that lets a hub tell a till's push from its head alone, and the sealed bodies
// of a push and of its answer. The secret itself never goes on the wire: a proof is an
// HMAC-SHA256 keyed by it, a head MAC an HMAC under a key derived from it, a body is sealed
// with AES-256-GCM under another derived key (HKDF-SHA256), its time and nonce bound as
// associated data.
class P2PSeal {
 public:
  // A sealed push is taken this long behind the hub's clock (a slow exchange), and only this
  // far ahead of it: a till times its pushes by the hub's clock, read from the ping in whole
  // seconds, so it is at most about a second ahead.
  static constexpr int kMaxSkewSeconds = 300;
  static constexpr int kMaxAheadSeconds = 5;
  static constexpr qsizetype kChallengeBytes = 32;
  static constexpr qsizetype kProofBytes = 32;
  static constexpr qsizetype kHeadMacBytes = 16;
  static constexpr const char* kChallengeHeader = "X-P2P-Challenge";
  static constexpr const char* kTimeHeader = "X-P2P-Time";
  static constexpr const char* kNonceHeader = "X-P2P-Nonce";
  static constexpr const char* kMacHeader = "X-P2P-Mac";
  static constexpr const char* kSealedType = "application/octet-stream";

  // One sealed body with what travels beside it in the headers.
  struct Sealed {
    qint64 time = 0;  // Unix seconds
    QByteArray nonce;
    QByteArray bytes;
  };

  // Where a till reached a hub: the address and port it dialled, which the hub reads from its
  // own side of the connection. A proof holds only there, so it cannot be passed on.
  struct Dialled {
    QString host;  // canonical text (addressText)
    int port = 0;
  };

  // An empty secret gives a seal that proves and opens nothing.
  explicit P2PSeal(const QString& secret);

  bool isValid() const { return !_secret.isEmpty(); }

  // The proof of a hub answering `challenge` at `at`, at its clock's `hubTime`.
  QByteArray proof(const QByteArray& challenge, const QString& hubUuid, const Dialled& at,
                   qint64 hubTime) const;
  bool isProof(const QByteArray& proof, const QByteArray& challenge, const QString& hubUuid,
               const Dialled& at, qint64 hubTime) const;

  // The MAC of a push's time and nonce for one hub, sent in the head beside them.
  QByteArray headMac(const QString& hubUuid, qint64 time, const QByteArray& nonce) const;
  bool isHeadMac(const QByteArray& mac, const QString& hubUuid, qint64 time,
                 const QByteArray& nonce) const;

  Sealed sealPush(const QString& hubUuid, const QByteArray& body, qint64 time) const;
  std::optional<QByteArray> openPush(const QString& hubUuid, const Sealed& sealed) const;
  // An answer is bound to its push's nonce and to its status.
  Sealed sealAnswer(const QString& hubUuid, const QByteArray& pushNonce, int status,
                    const QByteArray& body, qint64 time) const;
  std::optional<QByteArray> openAnswer(const QString& hubUuid, const QByteArray& pushNonce,
                                       int status, const Sealed& sealed) const;

  // Header forms: bytes as unpadded base64url, a time as decimal seconds.
  static QByteArray encode(const QByteArray& bytes);
  // None unless the text is base64url of exactly `size` bytes.
  static std::optional<QByteArray> decode(const QByteArray& text, qsizetype size);
  static std::optional<qint64> readTime(const QByteArray& text);
  // An address as both sides write it: IPv4 (also when mapped into IPv6) in dotted form.
  static QString addressText(const QHostAddress& address);

 private:
  QByteArray _secret;
  QByteArray _key;
  QByteArray _headKey;
};

}  // namespace corvanta
