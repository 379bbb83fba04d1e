#include "data/sync/image_prefetch.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QSet>
#include <deque>

#include "data/local/local_image_cache.h"
#include "net/http_client_factory.h"

namespace corvanta {

struct ImagePrefetch::State {
  int maxConcurrent = 4;
  ClientMaker makeClient;
  std::unique_ptr<QNetworkAccessManager> client;
  std::deque<QString> queue;
  QSet<QString> outstanding;  // queued or downloading
  int running = 0;
  bool stopped = false;
};

namespace {

// One of the few download lanes: takes URLs until the queue is empty. The state, client
// included, lives as long as the last lane.
QCoro::Task<> _lane(std::shared_ptr<ImagePrefetch::State> state) {
  while (!state->stopped && !state->queue.empty()) {
    const QString url = state->queue.front();
    state->queue.pop_front();
    try {
      auto download = LocalImageCache::ensureCached(state->client.get(), url);
      co_await download;
    } catch (...) {
      // A picture that cannot be fetched is shown without it.
    }
    state->outstanding.remove(url);
  }
  --state->running;
}

}  // namespace

ImagePrefetch::ImagePrefetch(int maxConcurrent, ClientMaker makeClient)
    : _state(std::make_shared<State>()) {
  _state->maxConcurrent = std::max(1, maxConcurrent);
  _state->makeClient = makeClient ? std::move(makeClient) : [] { return createHttpClient(); };
}

ImagePrefetch::~ImagePrefetch() {
  _state->stopped = true;
  for (const QString& url : _state->queue) _state->outstanding.remove(url);
  _state->queue.clear();
}

void ImagePrefetch::start(const QStringList& urls) {
  for (const QString& url : urls) {
    if (_state->outstanding.contains(url)) continue;
    _state->outstanding.insert(url);
    _state->queue.push_back(url);
  }
  if (_state->queue.empty()) return;
  if (!_state->client) _state->client = _state->makeClient();
  while (_state->running < _state->maxConcurrent &&
         _state->running < static_cast<int>(_state->queue.size())) {
    ++_state->running;
    // Not awaited: the lane runs on by itself and frees itself at its end.
    _lane(_state);
  }
}

int ImagePrefetch::outstanding() const { return static_cast<int>(_state->outstanding.size()); }

}  // namespace corvanta
