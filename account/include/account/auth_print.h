// Readable forms of the authentication records, for tools and logs.
//
// One line per field, laid out by the runtime's printers (vdr/record_print.h): four
// blanks per indent level (none at any depth for a negative level), then
//   a number        "[name]: value" ("%u" for u32 fields, "%d" for the others)
//   a byte array    "[name][0 : last]:" and " %d" per byte in use (last is -1 when none)
//   a string        "[name]: text"
//   a sub-record    "[name]" alone, then its fields one level deeper
// each followed by the separator. A package prints "[head]" and its fields, "[body]", then
// the member its cmd selects; a union member unknown to its selector prints nothing.
//
// Secrets never appear: passwords, keys, tickets, the key-exchange data (the SYNC data,
// the SYNC_ACK public value, data and signature) and the AUTH payload (a packed
// APAuthInfo) print "***" in place of their value; byte arrays keep their range.
//
// Results: 0; kVdrCppNoSpace when the buffer is full (what fitted stays, and the text is
// terminated where it stops); kVdrCppNullParameter for a null buffer. No shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "account/auth_records.h"
#include "vdr/record_print.h"

namespace account {

int Visualize(const APPkgHead& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APSync& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APSyncAck& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APAuth& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APResult& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APResultAck& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APPkg& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APAuthInfo& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APEncMsg& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APClientMsg& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APQueryUinRqst& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APQueryUinResp& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APTicketVerifyRqst& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APTicket& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APTicketVerifyResp& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APPing& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APPingAck& r, VdrWriteBuffer* buffer, int indent, char separator);
int Visualize(const APSvrPkg& r, VdrWriteBuffer* buffer, int indent, char separator);

// Unions: the member |selector| names, as its enclosing record would pick it.
int Visualize(const APPkgBody& r, int64_t selector, VdrWriteBuffer* buffer, int indent,
              char separator);
int Visualize(const APMsg& r, int64_t selector, VdrWriteBuffer* buffer, int indent,
              char separator);
int Visualize(const APSvrPkgBody& r, int64_t selector, VdrWriteBuffer* buffer, int indent,
              char separator);

namespace detail {
using Printer = int (*)(const void* record, VdrWriteBuffer* buffer, int indent, char separator);
const char* PrintCut(Printer print, const void* record, char* text, size_t size, size_t* length,
                     int indent, char separator);
}  // namespace detail

// The readable form in the caller's |text| (|size| bytes), cut at its last byte when
// longer and always terminated; *length (may be null) = characters written. Returns
// |text|, or "" (and *length 0) for a null text or a size of 0.
template <typename Record>
const char* ToString(const Record& record, char* text, size_t size, size_t* length, int indent,
                     char separator) {
    return detail::PrintCut(
        [](const void* r, VdrWriteBuffer* b, int i, char s) {
            return Visualize(*static_cast<const Record*>(r), b, i, s);
        },
        &record, text, size, length, indent, separator);
}

// The readable form appended to an existing print buffer; returns its text ("" for null).
template <typename Record>
const char* ToString(const Record& record, VdrWriteBuffer* buffer, int indent, char separator) {
    if (buffer == nullptr || buffer->base == nullptr) return "";
    Visualize(record, buffer, indent, separator);
    return buffer->base;
}

}  // namespace account
