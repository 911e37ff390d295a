// The codings of the protocol's parts (protocol.h): each walks the part's
// one field list, appending or reading.
#include "service/protocol.h"

#include "service/field_coding.h"
#include "service/record_encoding.h"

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
