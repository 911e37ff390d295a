// The owned copy of one server reply.
#include "client/shell/server_reply.h"

#include "common/dialogs/cp950_codec.h"
#include "service/protocol.h"
#include "service/framing.h"

namespace {

// The bytes a failed receive leaves: status -2 and its text.
std::string placeholderBytes() {
  // Four bytes of wireDisconnectedStatus in wire order, followed by wireDisconnectedText as the
  // reply's string.
  std::string bytes(4, '\0');
  wirePutInt32(reinterpret_cast<unsigned char*>(bytes.data()), wireDisconnectedStatus);
  bytes.append(wireDisconnectedText, sizeof wireDisconnectedText);
  return bytes;
}

}  // namespace

QString lostConnectionText() { return QStringLiteral("斷線了, 與伺服器的連線已中斷, 資料沒有儲存. 請重新連線後再試."); }

QString lostDeleteText(const ServerReply& reply) {
  if (!reply.wasSent()) return lostConnectionText();
  return QStringLiteral("斷線了, 不能確定資料是否已刪除. 請重新連線後查看資料.");
}

// A default reply already holds the placeholder, so reading it gives the lost-connection status -2
// and its text.
ServerReply::ServerReply() : message(std::make_unique<WWWconnection>(WWWconnection::maxReplyLength)) {
  message->setMaxTextLength(largestStoredText);
  std::string placeholder = placeholderBytes();
  message->loadMessage(placeholder.data(), placeholder.size());
}

// Loaded with no bytes at all and marked sent and received, so the first read finds the reply
// ended.
ServerReply ServerReply::refusedUnread() {
  ServerReply reply;
  reply.message->loadMessage("", 0);
  reply.sent_ = true;
  reply.received_ = true;
  return reply;
}

// Keeps the placeholder but is marked sent: the request went out and no reply came back.
ServerReply ServerReply::unanswered() {
  ServerReply reply;
  reply.sent_ = true;
  return reply;
}

ServerReply::ServerReply(const WWWconnection& connection, bool sent, bool received,
                         std::weak_ptr<const std::function<void()>> onRefused)
    : message(std::make_unique<WWWconnection>(WWWconnection::maxReplyLength)),
      sent_(sent),
      received_(received),
      onRefused_(std::move(onRefused)) {
  message->setMaxTextLength(largestStoredText);
  // The bytes are loaded into this reply's own WWWconnection, apart from the session's, with the
  // same text-length limit as a default reply.
  message->loadMessage(connection.incomingData(), connection.messageSize());
}

ServerReply::ServerReply(ServerReply&&) noexcept = default;
ServerReply& ServerReply::operator=(ServerReply&&) noexcept = default;
ServerReply::~ServerReply() = default;

void ServerReply::refuse() const {
  // The hook is held weakly: once its owner has dropped it, refuse() does nothing.
  if (auto onRefused = onRefused_.lock()) (*onRefused)();
}

int32_t ServerReply::readStatus() {
  int32_t status = message->readInt32();
  // A reply too short to hold a status reads as statusFailed, not as whatever value the read left.
  return message->isMalformed() ? statusFailed : status;
}

QString ServerReply::readText() { return fromCp950(message->readString()); }

// Assigns into the string the caller passes, which lets takeGridPage refill a page's existing cell
// strings.
void ServerReply::readText(QString& text) { assignFromCp950(text, message->readString()); }

std::string ServerReply::readCp950() { return message->readString(); }
