/*
 * Feeds HubRequestReader raw HTTP bytes and checks the state it ends in, for requests and for
 * answers. The first test runs a table of whole messages, cut into pieces of several sizes, to
 * show that the verdict does not depend on how the bytes arrive. The second sends heads and
 * trailers that do not end and checks that they are refused while still arriving. Two helpers
 * build the input: one repeats a header line, the other wraps a fixed body in chunked coding.
 */
#include <gtest/gtest.h>

#include "data/p2p/hub_request_reader.h"

namespace corvanta {
namespace {

using State = HubRequestReader::State;
using Kind = HubRequestReader::Kind;

QByteArray lines(int count, const QByteArray& line = "a: b") {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += line + "\r\n";
  return out;
}

// The body is 0x21, or 33, bytes long, so a size line of 21 in hex is the one that fits it. The
// zero chunk, the trailers and a blank line then close the message.
QByteArray chunked(const QByteArray& sizeLine, const QByteArray& trailers = {}) {
  return "POST /p2p/push HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + sizeLine +
         "\r\n" + QByteArray(0x21, 'x') + "\r\n0\r\n" + trailers + "\r\n";
}

// What any host can send, read whole and in pieces of every size the sockets hand over: the same
// state each way. A head of more header lines than the limit (trailers counted), a chunk size
// with a sign, a prefix or a blank before it, and an interim answer are malformed.
TEST(HubRequestReader, HostileHeadsChunksAndAnswersAreMalformed) {
  const qsizetype limit = HubRequestReader::kMaxHeaderLines;
  struct Case {
    const char* what;
    QByteArray bytes;
    Kind kind;
    State expected;
  };
  const QByteArray request = "POST /p2p/push HTTP/1.1\r\n";
  const QByteArray answer = "HTTP/1.1 200 OK\r\n";
  // Limits are tested from both sides. Content-Length is a header line too, so limit - 1 filler
  // lines reach the limit exactly and limit filler lines pass it by one. In the size line, "21;"
  // takes 3 bytes, so kMaxChunkLineBytes - 3 more fill it exactly. The digits case has 16 digits
  // though its value is still 0x21, so the length alone gets it refused.
  const QList<Case> cases = {
      {"a request of as many header lines as the limit",
       request + lines(int(limit) - 1) + "Content-Length: 2\r\n\r\n{}", Kind::request,
       State::complete},
      {"one more", request + lines(int(limit)) + "Content-Length: 2\r\n\r\n{}", Kind::request,
       State::malformed},
      {"a request of 8,000 header lines", request + lines(8000, "a:") + "\r\n", Kind::request,
       State::malformed},
      {"an answer of 8,000 header lines", answer + lines(8000, "a:") + "\r\n", Kind::answer,
       State::malformed},
      {"an answer of lines ending in a bare line feed",
       answer + QByteArray(8000 * 3, 'x').replace("xxx", "a:\n"), Kind::answer, State::malformed},
      {"a chunk size in hex", chunked("21"), Kind::request, State::complete},
      {"with an extension", chunked("21 ;name=value"), Kind::request, State::complete},
      {"with a sign", chunked("+21"), Kind::request, State::malformed},
      {"negative zero", chunked("-0"), Kind::request, State::malformed},
      {"with a prefix", chunked("0x21"), Kind::request, State::malformed},
      {"with a blank before it", chunked(" 21"), Kind::request, State::malformed},
      {"with a blank inside", chunked("2 1"), Kind::request, State::malformed},
      {"past 15 digits", chunked("0000000000000021"), Kind::request, State::malformed},
      {"a size line as long as the limit",
       chunked("21;" + QByteArray(HubRequestReader::kMaxChunkLineBytes - 3, 'x')), Kind::request,
       State::complete},
      {"one byte longer",
       chunked("21;" + QByteArray(HubRequestReader::kMaxChunkLineBytes - 2, 'x')), Kind::request,
       State::malformed},
      // The head has two header lines.
      {"trailers within the limit with the head's lines", chunked("21", lines(int(limit) - 2)),
       Kind::request, State::complete},
      {"trailers one past it", chunked("21", lines(int(limit) - 1)), Kind::request,
       State::malformed},
      {"trailers past the head's bytes", chunked("21", lines(1, QByteArray(40'000, 'a') + ":")),
       Kind::request, State::malformed},
      {"an interim answer before the answer",
       "HTTP/1.1 100 Continue\r\n\r\n" + answer + "Content-Length: 0\r\n\r\n", Kind::answer,
       State::malformed},
      {"a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", Kind::answer,
       State::malformed},
      {"a status past 599", "HTTP/1.1 600 What\r\nContent-Length: 0\r\n\r\n", Kind::answer,
       State::malformed},
      {"a refusal", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", Kind::answer,
       State::complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Single bytes split every CRLF and every size line across two feeds; the last size hands over
    // the message whole.
    for (const qsizetype piece :
         {qsizetype(1), qsizetype(7), qsizetype(16 * 1024), c.bytes.size()}) {
      HubRequestReader reader(1024 * 1024, c.kind);
      State state = State::incomplete;
      // Feeding stops at the first verdict, which may come well before the last byte of a hostile
      // head.
      for (qsizetype at = 0; at < c.bytes.size() && state == State::incomplete; at += piece) {
        state = reader.feed(c.bytes.mid(at, piece));
      }
      // An answer may be ended by the close of the connection, so finish() tells the reader that
      // no more will come. A request gets no such call: it must reach its verdict from its bytes
      // alone.
      if (state == State::incomplete && c.kind == Kind::answer) state = reader.finish();
      EXPECT_EQ(state, c.expected) << "in pieces of " << piece;
    }
  }
}

// A head past the limit of lines is refused as its lines arrive, before its end; trailers that
// never end are refused once past the head's bytes, not read to the close.
TEST(HubRequestReader, AnEndlessHeadOrTrailerIsRefusedAsItArrives) {
  HubRequestReader head(1024, Kind::answer);
  EXPECT_EQ(head.feed("HTTP/1.1 200 OK\r\n" + lines(int(HubRequestReader::kMaxHeaderLines))),
            State::incomplete);
  // The lines so far only reached the limit, which is allowed. These two pass it, and no blank
  // line has ended the head, so the refusal cannot be waiting for its end.
  EXPECT_EQ(head.feed(lines(2)), State::malformed);

  HubRequestReader trailers(1024, Kind::answer);
  EXPECT_EQ(trailers.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"),
            State::incomplete);
  State state = State::incomplete;
  qint64 fed = 0;
  // The bound of 1 MiB ends the loop should the reader never refuse. The pieces hold no line end,
  // so it is the count of bytes, not of lines, that has to stop them.
  while (state == State::incomplete && fed < 1024 * 1024) {
    state = trailers.feed(QByteArray(4096, 'x'));
    fed += 4096;
  }
  EXPECT_EQ(state, State::malformed);
  // fed includes the piece that was refused, so the refusal may come at most one piece of 4096
  // bytes past the limit.
  EXPECT_LE(fed, HubRequestReader::kMaxHeaderBytes + 4096);
}

}  // namespace
}  // namespace corvanta
