#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace corvanta {

// Fills the picture cache in the background: each URL once, a few at a time, through one client
// made by the process's client factory. Failures are the cache's to swallow.
class ImagePrefetch {
 public:
  using ClientMaker = std::function<std::unique_ptr<QNetworkAccessManager>()>;

  // `makeClient` defaults to the installed factory; it is called at the first download.
  explicit ImagePrefetch(int maxConcurrent = 4, ClientMaker makeClient = {});
  // Downloads already running end on their own; queued ones are dropped.
  ~ImagePrefetch();
  ImagePrefetch(const ImagePrefetch&) = delete;
  ImagePrefetch& operator=(const ImagePrefetch&) = delete;

  // Queues the absolute URLs that are not already queued or running, and returns at once.
  void start(const QStringList& urls);
  // URLs queued or downloading.
  int outstanding() const;

  // Shared with the running downloads, which may outlive this object.
  struct State;

 private:
  std::shared_ptr<State> _state;
};

}  // namespace corvanta
