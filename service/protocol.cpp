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
    return !reader.overflowed();                    \
  }

HALVENOR_WIRE_PART(LoginRequest)
HALVENOR_WIRE_PART(TableName)
HALVENOR_WIRE_PART(RecordKey)
HALVENOR_WIRE_PART(AskingEmployee)
HALVENOR_WIRE_PART(BookingExtras)
HALVENOR_WIRE_PART(OidListExtras)
HALVENOR_WIRE_PART(ConsultationExtras)
HALVENOR_WIRE_PART(ListCondition)
HALVENOR_WIRE_PART(ListDateRange)
HALVENOR_WIRE_PART(ListMessages)
HALVENOR_WIRE_PART(PageStart)
HALVENOR_WIRE_PART(ReportRange)
HALVENOR_WIRE_PART(HistoryRange)
HALVENOR_WIRE_PART(LoginResult)
HALVENOR_WIRE_PART(Status)
HALVENOR_WIRE_PART(PageCount)
HALVENOR_WIRE_PART(EmployeeListEntry)
HALVENOR_WIRE_PART(MessageListEntry)
HALVENOR_WIRE_PART(DownloadHead)

#undef HALVENOR_WIRE_PART

#define HALVENOR_UNFRAMED_PART(Part)                      \
  void sendUnframed(Part const& part, WWWconnection& con) { \
    UnframedWriter writer(con);                           \
    Part::fields(writer, part);                           \
  }

HALVENOR_UNFRAMED_PART(DownloadHead)
HALVENOR_UNFRAMED_PART(Status)

#undef HALVENOR_UNFRAMED_PART
