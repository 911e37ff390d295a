// What tells the six list screens apart: a plain description per clinic
// table (caption, table name, grid columns with their design widths, the
// search edits and the clause each one adds, the sort items, the date
// range, the help page, the import layout), and the building of a list
// request's condition text from what the user typed.
//
// The condition text is the engine's query language, compiled by the
// server as it stands, so typed text is made safe here: inside a string
// literal an apostrophe is doubled; a number field takes digits only.
// Text searches find a stored text whatever the case of its letters and of
// the typed ones: both sides are compared in upper case (the query's
// upper(), which changes ASCII letters only), so "chan" finds "CHAN" and
// "penicillin" finds "Allergic to Penicillin".
//
// Thread-safety: the descriptions are constants; the functions are pure.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "client/shell/col_width.h"
#include "common/dialogs/row_grid.h"

// How a search edit's text becomes a clause.
enum class SearchClause {
  number,  // path + "=" + digits
  like,    // "upper(" + path + ") like '%" + TEXT + "%'"
  phone,   // "(upper(" + path + ") like '%...%' or upper(" + otherPath + ") like '%...%')"
};

struct SearchField {
  QString name;       // the edit's object name ("id", "engName", ...)
  QString label;      // its caption on the search bar ("編號:")
  bool upperCase;     // typed letters are shown in upper case (the search
                      // ignores case either way)
  SearchClause clause;
  QString path;       // the field the clause tests
  QString otherPath;  // phone: the second field (the mobile number)
};

struct SortItem {
  QString caption;  // "編號"
  QString clause;   // " order by id"
};

// Which sheet layout an import reads (none: the screen does not import).
enum class ImportLayout { none, patient, ill, drug, label };

struct ListDescription {
  QString className;   // "TPatientListForm"
  QString caption;     // window title and printed heading
  QString table;       // the server's table name
  ColWidthType widthType;
  // The grid's columns with their design widths. The widths kept in the
  // local database count a column before these: the record id's, which
  // the screens once showed 1 pixel wide; its row is kept as it is.
  std::vector<GridColumn> columns;
  std::vector<SearchField> searchFields;  // in the order the condition is built
  std::vector<SortItem> sortItems;        // empty: no sort box
  int initialSort = 0;                    // item selected at construction
  bool dateRange = false;                 // date pickers and the two stamps
  QString helpPage;                       // under startDirectory/client_help/
  QString exportCaption;                  // "匯出 F5" or "輸出 F5"
  ImportLayout import = ImportLayout::none;
  int nameColumn = 1;  // the column the delete question names
  // The last column of text; the later ones hold amounts and quantities,
  // which print right-aligned and export as numbers. -1: all text.
  int lastTextColumn = -1;
};

// The cells of a list's rows (and of the rows its picker gives), as the
// descriptions' columns lay them out.
namespace listCell {
constexpr int number = 0;  // the record's number (編號; a booking's or
                           // consultation's date)
constexpr int name = 1;    // a patient's English name, an illness's or a
                           // drug's name, a label text's phrase
constexpr int patientChiName = 2;
constexpr int patientRemark = 6;
constexpr int illFee = 4;
constexpr int drugQuantity = 5;  // the usual quantity per dose
}  // namespace listCell

const ListDescription& patientListDescription();
const ListDescription& bookingListDescription();
const ListDescription& checkingListDescription();
const ListDescription& illListDescription();
const ListDescription& drugListDescription();
const ListDescription& labelListDescription();
// The description of `table` ("Patient", ...); null for another name.
const ListDescription* listDescriptionOf(const QString& table);

// `text` as the inside of a string literal: every "'" doubled. "%" and "_"
// keep their meaning as wildcards of like.
QString quotedLikeText(const QString& text);

// The condition text for the typed `texts` (one per search field, in the
// description's order; each trimmed here) and the sort item `sortIndex`
// (-1 or out of range: no sort clause). Empty optional when a number field
// holds anything but digits (or a number too large for a record id): no
// record can match, and nothing need be asked of the server.
std::optional<QString> searchCondition(const ListDescription& list, const QStringList& texts,
                                       int sortIndex);
