// ServerReply: one reply of the server, kept apart from the connection.
//
// The session copies every reply out of the connection's incoming buffer
// as soon as it is received, so what a screen reads from it stays valid
// while other messages come and go (a poll may run while a modal dialog
// is open). Values are read in order, like the connection's own reads:
// numbers in their wire coding, texts either as QString (code page 950
// decoded) or as their bytes, and whole records through the service's
// encodings, whose strings then point into this reply and live as long as
// it does.
//
// Every text read is at most largestStoredText bytes, as the server bounds
// them: a longer one makes the reply malformed.
//
// A request that could not be sent, or whose reply could not be received,
// gives a reply that reads as the failed-receive placeholder: int32 -2,
// then "Server disconnected.". A screen tells the user so with
// lostConnectionText() rather than with the refusal a -2 would otherwise
// mean.
//
// A reply that the client cannot take (reply_readers.h refuses it) says
// nothing sure about the stream it came on: refuse() tells the session,
// which closes that connection, never to read from it again (a reply of
// an earlier connection changes nothing).
//
// Thread-safety: none; one thread uses a reply at a time.
#pragma once

#include <stdint.h>

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "service/protocol.h"
#include "service/record_codec.h"
#include "service/www_connection.h"

// What a screen says when a change could not be stored because the
// connection to the server is lost (the reply never came).
QString lostConnectionText();

class ServerReply {
 public:
  // A reply that reads as the placeholder, neither sent nor received.
  ServerReply();
  // The placeholder for a request that went out (in whole or in part) and
  // got no reply the client could take: the server may have acted on it.
  static ServerReply unanswered();
  // A reply that came but was refused unread (longer than any sound one):
  // received, and empty, so every read of it is malformed.
  static ServerReply refusedUnread();
  // A copy of the message that `connection` holds now (read from its
  // start), as received or not; `onRefused` (its session's) runs on
  // refuse() while it lives.
  ServerReply(const WWWconnection& connection, bool sent, bool received,
              std::weak_ptr<const std::function<void()>> onRefused = {});

  ServerReply(ServerReply&&) noexcept;
  ServerReply& operator=(ServerReply&&) noexcept;
  ~ServerReply();

  // The request went out / its whole reply came back.
  bool wasSent() const { return sent_; }
  bool wasReceived() const { return received_; }

  int32_t readInt32() { return message->readInt32(); }
  // The int32 status of a reply; statusFailed (-2) for a reply too short
  // to hold one, so a cut reply reads as a refusal, never as success.
  int32_t readStatus();
  int8_t readInt8() { return message->readInt8(); }
  float readFloat32() { return message->readFloat32(); }
  double readFloat64() { return message->readFloat64(); }
  // The next string, decoded from code page 950.
  QString readText();
  // The same into `text`, in its own buffer when that is not shared and
  // large enough.
  void readText(QString& text);
  // The next string's bytes as they travelled.
  std::string readCp950();
  // The next record in the table's wire encoding; its strings point into
  // this reply.
  template <class T>
  void readRecord(T& record) {
    if (!::readRecord(record, *message)) outOfBounds_ = true;
  }

  // A part of a reply in its wire coding (service/protocol.h); false as
  // decode() answers.
  template <class Part>
  bool readPart(Part& part) {
    return decode(part, *message);
  }

  // A read went past the end of the reply, or met a text longer than
  // largestStoredText (no server sends one), or a record with a field out
  // of its bounds.
  bool isMalformed() const { return message->isMalformed() || outOfBounds_; }
  bool atEnd() const { return message->readPosition() >= message->messageSize(); }

  // The client refuses this reply: its connection is out of step.
  void refuse() const;

 private:
  std::unique_ptr<WWWconnection> message;  // no socket: only the copy
  bool sent_ = false;
  bool received_ = false;
  bool outOfBounds_ = false;
  std::weak_ptr<const std::function<void()>> onRefused_;
};

// What a screen says when a delete's reply never came: sent whole, the
// server may have deleted the record, so the outcome is unknown; not
// sent, nothing was done (lostConnectionText()).
QString lostDeleteText(const ServerReply& reply);
