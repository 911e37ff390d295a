// How long a sound reply can be (see reply_length.h).
#include "service/reply_length.h"

#include <algorithm>

#include "service/protocol.h"
#include "service/reply_bound.h"

namespace {

// A text with its NUL.
constexpr size_t largestText = largestStoredText + 1;
constexpr size_t int32Size = 4;
// The Employee encoding: six texts, five int32, one int8.
constexpr size_t largestEmployee = 6 * largestText + 5 * int32Size + 1;
// The widest row of a list or report: a patient's eight cells.
constexpr size_t widestRow = 8 * largestText;
// One bounded set of rows: up to the bound, the row that passes it, and
// the empty cell that ends them.
constexpr size_t largestRows = largestReplyRowsBytes + widestRow + 1;

}  // namespace

size_t largestReplyLength(int32_t code, std::string_view name, size_t generalLimit) {
  size_t bound = generalLimit;
  switch (code) {
    case cmdLogin:
      bound = int32Size + largestEmployee + largestText;
      break;
    case cmdInsert:
    case cmdUpdate:
    case cmdDelete:
      bound = int32Size;
      break;
    case cmdGet:
      if (name == "EmpMsgCheck") bound = int32Size;
      break;
    case cmdList:
    case cmdReport:
      // The count (none for a report), the rows, and for the staff-message
      // list the logged-in staff after them.
      bound = int32Size + (name == "EmpMsg" ? 2 : 1) * largestRows;
      break;
    default:
      break;
  }
  return std::min(bound, generalLimit);
}
