// Number, date and fee cells shared by the list and report commands.
#include "service/cell_text.h"

#include "engine286/typed_cursor.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

void appendNumber(int64_t value, WWWconnection& con) { con.appendString(std::to_string(value).c_str()); }

std::string dateTimeText(dbDateTime date) { return date.dateText() + " " + date.timeText(); }

int64_t consultationFee(Checking const& consultation) {
  dbCursor<IllTake> take;
  int64_t sum = 0;
  for (dbReference<IllTake> const& ref : refsOf(consultation.illTakes)) {
    if (findRecord(take, int32_t(ref.getOid()))) sum += take->price;
  }
  return sum;
}
