// The codings of the protocol's parts (protocol.h): each walks the part's
// one field list, appending or reading.
#include "service/protocol.h"

#include <string.h>

#include "service/field_coding.h"
#include "service/framing.h"
#include "service/record_codec.h"

#define HALVENOR_WIRE_PART(Part)                    \
  void encode(Part const& part, WWWconnection& con) { \
    FieldWriter writer(con);                        \
    Part::fields(writer, part);                     \
  }                                                 \
  bool decode(Part& part, WWWconnection& con) {     \
    FieldReader reader(con);                        \
    Part::fields(reader, part);                     \
    return reader.accepted();                       \
  }

HALVENOR_FOR_EACH_WIRE_PART(HALVENOR_WIRE_PART)

#undef HALVENOR_WIRE_PART

#define HALVENOR_UNFRAMED_PART(Part)                      \
  void sendUnframed(Part const& part, WWWconnection& con) { \
    UnframedWriter writer(con);                           \
    Part::fields(writer, part);                           \
  }

HALVENOR_UNFRAMED_PART(DownloadHead)
HALVENOR_UNFRAMED_PART(Status)

#undef HALVENOR_UNFRAMED_PART

namespace {

// Reads a request's fields from bytes in place, up to the field `last`
// (a member of the part being read): the fields after it are not read. A
// field that does not fit in the bytes stops the reading, short().
class PeekReader {
 public:
  PeekReader(char const* bytes, size_t size, void const* last) : bytes_(bytes), size_(size), last_(last) {}

  void int32(int32_t& value) {
    if (!take(sizeof(int32_t), &value)) return;
    value = wireGetInt32(reinterpret_cast<unsigned char const*>(bytes_ + position_));
    position_ += sizeof(int32_t);
  }
  void text(std::string& value) {
    if (!take(0, &value)) return;
    auto* end = static_cast<char const*>(memchr(bytes_ + position_, '\0', size_ - position_));
    if (end == nullptr) {
      short_ = true;
      return;
    }
    value.assign(bytes_ + position_, end);
    position_ = size_t(end - bytes_) + 1;
  }

  // True when the reading stopped before `last` was read whole.
  bool isShort() const { return short_ || !reachedLast_; }

 private:
  // Whether the field at `field`, `width` bytes wide (0: up to its NUL),
  // is to be read; marks the reading short when it does not fit.
  bool take(size_t width, void const* field) {
    if (short_ || reachedLast_) return false;
    if (size_ - position_ < width) {
      short_ = true;
      return false;
    }
    if (field == last_) reachedLast_ = true;
    return true;
  }

  char const* bytes_;
  size_t size_;
  size_t position_ = 0;
  void const* last_;
  bool short_ = false;
  bool reachedLast_ = false;
};

}  // namespace

bool peekLoginId(char const* body, size_t size, std::string& id) {
  LoginRequest request;
  PeekReader reader(body, size, &request.id);
  LoginRequest::fields(reader, request);
  if (request.version != protocolVersion || reader.isShort()) return false;
  id = std::move(request.id);
  return true;
}
