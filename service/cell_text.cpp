// Number, date and fee cells shared by the list and report commands.
#include "service/cell_text.h"

#include "engine286/engine.h"
#include "service/protocol.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

void appendNumber(int64_t value, WWWconnection& con) { con.appendString(std::to_string(value).c_str()); }

std::string_view cutText(std::string_view text, size_t limit) {
  // Text within the limit comes back whole, without scanning it.
  if (text.size() <= limit) return text;
  // A lead byte 0x81-0xFE takes the byte after it along.
  size_t at = 0;
  while (at < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    // A lead byte that is the last byte has no partner, so it steps alone.
    size_t step = byte >= 0x81 && byte <= 0xFE && at + 1 < text.size() ? 2 : 1;
    // A character that would cross the limit is left out whole. Example: "A" then a two-byte
    // character, limit 2: "A" moves at to 1, the pair would reach 3, so the result is "A".
    if (at + step > limit) break;
    at += step;
  }
  return text.substr(0, at);
}

std::string_view cutCell(std::string_view text) { return cutText(text, largestStoredText); }

void appendTextCell(std::string_view text, WWWconnection& con) {
  std::string_view cell = cutCell(text);
  con.appendBytes(cell.data(), cell.size());
  con.appendInt8(0);
}

std::string dateTimeText(dbDateTime date) { return date.dateText() + " " + date.timeText(); }

int64_t consultationFee(Checking const& consultation) {
  dbCursor<IllTake> take;
  int64_t sum = 0;
  // The references are copied (refsOf), since findRecord fetches other records while they are
  // walked.
  for (dbReference<IllTake> const& ref : refsOf(consultation.illTakes)) {
    if (findRecord(take, int32_t(ref.getOid()))) sum += take->price;
  }
  return sum;
}
