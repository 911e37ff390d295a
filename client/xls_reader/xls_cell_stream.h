// The cells of an .xls workbook as HalvenorXlsReader hands them to the
// client on its standard output: a stream of records, each a kind byte and
// its fields. Integers are little-endian uint32, numbers little-endian
// IEEE float64, texts a uint32 byte count followed by that many bytes of
// UTF-8. Rows and columns count from 1.
//
//   'S' name                  a worksheet begins; the cells up to the next
//                             'S' are its own
//   'N' row column number     a number cell
//   'T' row column text       a text cell (dates come as freexl's text)
//   'E' message               the file cannot be read; the message says why
//                             (Chinese, shown to the user); ends the stream
//   'Z'                       the end: every sheet and every cell was sent
//
// A stream that ends anywhere else (the reader crashed, was stopped, or
// wrote something else) is no workbook.
//
// Plain constants, no Qt: the reader program and the client share them.
#pragma once

namespace xls_stream {

constexpr char kSheet = 'S';
constexpr char kNumber = 'N';
constexpr char kText = 'T';
constexpr char kError = 'E';
constexpr char kEnd = 'Z';

}  // namespace xls_stream
