// Pack and unpack: host records to their network form and back, driven by a meta.
//
// Host form: the record as it lies in memory (little-endian, fixed offsets given
// by the meta). Network form: the members in entry order, each array element in
// turn, with no padding:
//  - numbers big-endian in their width; the width alone decides the byte swap
//    (1 byte copied; 2, 4 and 8 reversed), so float, double, date, time,
//    datetime, ip, money and wchar travel as byte-reversed words;
//  - string: a big-endian length prefix of the member's size-field width holding
//    the byte count with the terminating NUL, then those bytes;
//  - wide string: a prefix holding the byte count with the 2-byte terminator, then
//    the UTF-16 units exactly as they lie in host memory (little-endian, never
//    swapped). Host wide characters are char16_t;
//  - struct member: the nested record's network form, with its size field where
//    the meta or the member has one (a member of the record, or a prefix in front
//    of it, big-endian, holding the record's network length);
//  - union member: the member chosen by the selector, or nothing;
//  - array: count elements back to back; the count is fixed or read from the
//    refer member of the host record.
// A member added at a version above the cut version is left out by pack; unpack
// fills it from its default (or zeros). A record with a size field that carries
// members this side does not know is skipped to its stored end.
//
// Images must have passed VdrValidateMetaLib (or be this program's own): the walk
// trusts the meta's structure, and checks every count, selector, length and
// offset that comes from the host record or the network data against the
// buffers it is given. Members whose host field holds an address (entry flag
// 0x04, a 32-bit layout) are refused with kVdrErrPlatformMismatch.
//
// Results: 0 on success, else one of the codes below (errors.h). Threads: no
// shared state; calls on different buffers may run at once. Pack writes the
// version fields of the host record it is given, so one record must not be
// packed and read or changed at the same time. Nothing is allocated.
#pragma once

#include <cstdint>

#include "vdr/metalib.h"

// A buffer and its size, updated in place. On entry: the buffer and its capacity
// (or the input and its length); on return: what was produced or consumed.
struct VdrData {
    void* data;
    uint32_t size;
};

// Packs the host record |host| (host->data, host->size bytes) by |meta| into
// |net| (net->data, capacity net->size).
//
// cut_version: 0, or a value above the meta's current version, packs at the
// current version; members added above the version used are left out.
//
// On success returns 0, net->size = bytes written and host->size = host length
// consumed (the end of the last member packed). On failure returns the code, and
// both sizes report the progress up to the failing member; bytes written before
// the failure stay written.
//   kVdrErrBadArgument      null meta or pointer, zero size, or a union meta;
//                           nothing is touched
//   kVdrErrCutVersion       version below the base version (or below the lowest
//                           cut version of a meta with a version field; both sizes
//                           0); a nested meta not packable at that version
//   kVdrErrNetBufferShort   |net| too short; a length that does not fit its size
//                           field or string prefix
//   kVdrErrBadRefer         refer count negative or above the member's count; an
//                           8-byte count or selector outside the 32-bit range
//   kVdrErrTooDeep          records nested deeper than 32 levels
//   kVdrErrStringTooLong    a string not shorter than its room (no NUL in it); a
//                           wide string with no zero unit before the end of its room
//   kVdrErrHostBufferShort  |host| too short for a member, a count, a selector or
//                           a version field (both sizes 0 for the record's own)
//   kVdrErrPlatformMismatch a member holding a host address
// Writes the version in use into the version fields of |host| (a record's
// versionindicator member) before packing them.
int VdrHton(const VdrMeta* meta, VdrData* net, VdrData* host, int32_t cut_version);

// Unpacks the network bytes |net| (net->data, net->size bytes; only read) by
// |meta| into the host record |host| (host->data, capacity host->size).
//
// The version in force is the version the data's version field holds (when the
// meta has one and the data reach it, and it is not 0), else the cut version as
// for VdrHton. Refer counts and union selectors are read from the host record,
// where the members before them have already been unpacked.
//
// On success returns 0, host->size = host length filled and net->size = bytes
// consumed. On failure the code, with the sizes reporting progress as for
// VdrHton; host bytes written before the failure stay written.
//   kVdrErrBadArgument, kVdrErrCutVersion, kVdrErrBadRefer, kVdrErrTooDeep,
//   kVdrErrHostBufferShort, kVdrErrPlatformMismatch   as for VdrHton
//   kVdrErrBadVersionField  the record's version field holds a value outside its
//                           base .. current version or below its lowest cut
//                           version (both sizes 0)
//   kVdrErrNetBufferShort   the data end before a number, prefix or string; a
//                           string length of 0 (wide: below 2); a stored record
//                           length that runs past the data or is shorter than
//                           what was already read for the record
//   kVdrErrStringTooLong    a string longer than its room, or not ending in its
//                           terminator (wide: an odd byte count or a last unit
//                           that is not zero)
int VdrNtoh(const VdrMeta* meta, VdrData* host, VdrData* net, int32_t cut_version);

// Packs one member of |meta|, entry |entry_index|, from its own host data |host|
// (the member's first element at host->data) into |net|. The member's fixed
// count is used; refer members are not consulted. Struct elements are packed
// with VdrHton on the nested meta at cut_version, element i at i x the host unit
// size; strings and numbers follow VdrHton's rules. A member marked not packed
// (flag 0x02) produces nothing. Sizes and codes as for VdrHton; a union member
// gives kVdrErrBadMetaKind (its selector lies outside the member), an entry
// index outside the meta kVdrErrBadArgument.
int VdrHtonEntry(const VdrMeta* meta, int32_t entry_index, VdrData* net, VdrData* host,
                 int32_t cut_version);

// Unpacks one member of |meta| from |net| into its own host data |host|; the
// counterpart of VdrHtonEntry, with the codes of VdrNtoh.
int VdrNtohEntry(const VdrMeta* meta, int32_t entry_index, VdrData* host, VdrData* net,
                 int32_t cut_version);
